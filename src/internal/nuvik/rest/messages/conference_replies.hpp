#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/media_description.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "internal/nuvik/rest/messages/public_enum_texts.hpp"

// Replies of the conference calls that carry a record, read with `handle_response`. Members are
// read from the last declared to the first, so diagnostics come in that order. Missing or null
// strings, numbers, booleans and nested records are warnings (the default stays); missing
// required enumerations and literals, and values of a wrong kind, are errors.

namespace nuvik {

/// A participant already in the conference.
struct AbstractParticipant {
    field<std::string, BOOST_METAPARSE_STRING("conference_id")> conference_id;
    field<std::string, BOOST_METAPARSE_STRING("participant_id")> participant_id;
    field<zarvo::parla::participant_type, BOOST_METAPARSE_STRING("participantType")>
        participantType;
    field<zarvo::parla::participant_status, BOOST_METAPARSE_STRING("status")> status;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalId")> externalId;
    field<std::string, BOOST_METAPARSE_STRING("name")> name;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("avatarUrl")> avatarUrl;
    field<std::unordered_map<std::string, std::string>, BOOST_METAPARSE_STRING("metadata")>
        metadata;
};

/// Reply of `join`: what the conference needs to set up its media session.
struct JoinConferenceResponse {
    struct Metadata {
        /// The flag of a voice-codec conference, sent as the text "true" or "false"; a JSON
        /// boolean is an error.
        field<std::optional<BooleanEnum>, BOOST_METAPARSE_STRING("veltoVoice")> veltoVoice;
        field<std::optional<zarvo::parla::spatial_audio_style>,
              BOOST_METAPARSE_STRING("spatialAudioStyle")>
            spatialAudioStyle;
    };
    struct Vfs {
        /// The service's default maximum of forwarded video streams.
        field<int, BOOST_METAPARSE_STRING("defaultMaxVideoForwarded")> defaultMaxVideoForwarded;
    };

    field<MetaparseStringJsonVerifier<BOOST_METAPARSE_STRING("JoinConferenceResponse")>,
          BOOST_METAPARSE_STRING("type")>
        type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
    field<std::string, BOOST_METAPARSE_STRING("conferenceAlias")> conferenceAlias;
    field<std::vector<AbstractParticipant>, BOOST_METAPARSE_STRING("participants")> participants;
    field<Quality, BOOST_METAPARSE_STRING("quality")> quality;
    field<RecordingStatus, BOOST_METAPARSE_STRING("recordingStatus")> recordingStatus;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("recordingUser")> recordingUser;
    field<long long, BOOST_METAPARSE_STRING("startRecordTimestamp")> startRecordTimestamp;
    field<ConferenceType, BOOST_METAPARSE_STRING("conferenceType")> conferenceType;
    field<Metadata, BOOST_METAPARSE_STRING("metadata")> metadata;
    field<std::optional<Description>, BOOST_METAPARSE_STRING("description")> description;
    field<std::vector<Candidate>, BOOST_METAPARSE_STRING("candidates")> candidates;
    field<Vfs, BOOST_METAPARSE_STRING("vfs")> vfs;
    field<std::optional<Wasm>, BOOST_METAPARSE_STRING("wasm")> wasm;
    field<std::optional<PeerConnectionState>, BOOST_METAPARSE_STRING("state")> state;
};

/// Reply of `start_media` and `stop_media`; nothing is required, whether a description must be
/// there is for the caller to decide.
struct StartStopMediaResponse {
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("user_id")> user_id;
    field<std::optional<Description>, BOOST_METAPARSE_STRING("description")> description;
    field<std::optional<PeerConnectionState>, BOOST_METAPARSE_STRING("state")> state;
};

/// Reply of `invite`.
struct ReserveSlotResponse {
    field<MetaparseStringJsonVerifier<BOOST_METAPARSE_STRING("ReserveSlotResponse")>,
          BOOST_METAPARSE_STRING("type")>
        type;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("pinCode")> pinCode;
};

}  // namespace nuvik
