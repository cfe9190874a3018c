#pragma once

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

}  // namespace nuvik
