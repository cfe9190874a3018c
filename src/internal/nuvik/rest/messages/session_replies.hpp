#pragma once

#include <optional>
#include <string>

#include "internal/nuvik/rest/json/converters.hpp"

// Replies of the session calls (http_session.hpp). Members stand in declaration order; they are
// read from the last declared to the first.

namespace nuvik {

/// The reply of the identify call. Each member is a required text: a missing or null one is a
/// warning and stays empty, one of another JSON type is an error that fails the reading once
/// all three have been read.
struct UserToken {
    /// The user token: sent as "X-Token" and in the query of the signalling address.
    field<secret<std::string>, BOOST_METAPARSE_STRING("jwt_user_token")> jwt_user_token;
    field<std::string, BOOST_METAPARSE_STRING("user_id")> user_id;
    /// The base address of the signalling WebSocket.
    field<std::string, BOOST_METAPARSE_STRING("wsUri")> wsUri;
};

/// The reply of the conference creation and demo calls: the conference the service made or
/// found. Missing or null texts and flags are warnings (empty, false); a missing or null
/// "ownerToken" leaves the optional empty without a word.
struct ConferenceData {
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
    field<std::string, BOOST_METAPARSE_STRING("conferenceAlias")> conferenceAlias;
    /// Read, never used.
    field<secret<std::string>, BOOST_METAPARSE_STRING("conferencePincode")> conferencePincode;
    field<bool, BOOST_METAPARSE_STRING("isNew")> isNew;
    /// Read, never used.
    field<bool, BOOST_METAPARSE_STRING("isProtected")> isProtected;
    /// A conference access token for the creator.
    field<std::optional<secret<std::string>>, BOOST_METAPARSE_STRING("ownerToken")> ownerToken;
};

}  // namespace nuvik
