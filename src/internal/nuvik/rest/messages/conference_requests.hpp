#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/media_description.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "internal/nuvik/rest/messages/public_enum_texts.hpp"

// Bodies of the conference calls (http_conference.hpp). Members stand in declaration order; the
// written JSON carries them in the reverse order. Empty vectors and maps and absent optionals
// are left out; everything else is always written.

namespace nuvik {

/// Body of `join`.
struct JoinConferenceCommand {
    /// Whether the joiner takes part with audio and with video.
    struct Constraints {
        field<bool, BOOST_METAPARSE_STRING("audio")> audio;
        field<bool, BOOST_METAPARSE_STRING("video")> video;
    };
    struct Options {
        field<bool, BOOST_METAPARSE_STRING("forwardingStrategy")> forwardingStrategy;
        field<int, BOOST_METAPARSE_STRING("maxVideoForwarding")> maxVideoForwarding;
        field<bool, BOOST_METAPARSE_STRING("spatialAudio")> spatialAudio;
        field<Constraints, BOOST_METAPARSE_STRING("constraints")> constraints;
        /// The join options' `no_video_forwarding`, handed to the media engine when it
        /// initialises. It has no key: the body never carries it, and reading never sets it.
        bool noVideoForwarding = false;
        field<std::vector<zarvo::parla::spatial_audio_style>,
              BOOST_METAPARSE_STRING("supportedSpatialAudioStyles")>
            supportedSpatialAudioStyles;
        field<bool, BOOST_METAPARSE_STRING("simulcast")> simulcast;
    };
    struct UserCommand {
        field<zarvo::parla::participant_type, BOOST_METAPARSE_STRING("type")> type;
        field<std::unordered_map<std::string, std::string>, BOOST_METAPARSE_STRING("params")>
            params;
    };

    field<bool, BOOST_METAPARSE_STRING("sync")> sync;
    field<Options, BOOST_METAPARSE_STRING("options")> options;
    field<UserCommand, BOOST_METAPARSE_STRING("user")> user;
    field<std::string, BOOST_METAPARSE_STRING("sdp_version")> sdp_version;
};

/// Body of `answer`: the local answer's SDP in "sdp"; the conference sends the other strings
/// empty.
struct AnswerPeerConferenceRequest {
    field<std::string, BOOST_METAPARSE_STRING("type")> type;
    field<std::string, BOOST_METAPARSE_STRING("answerType")> answerType;
    field<std::string, BOOST_METAPARSE_STRING("oid")> oid;
    field<std::string, BOOST_METAPARSE_STRING("sdp")> sdp;
    field<std::string, BOOST_METAPARSE_STRING("ssMsid")> ssMsid;
    field<std::string, BOOST_METAPARSE_STRING("state")> state;
    field<Wasm, BOOST_METAPARSE_STRING("wasm")> wasm;
};

/// Body of `candidates`.
struct SetPeerCandidatesRequest {
    field<MetaparseStringJsonVerifier<BOOST_METAPARSE_STRING("SetPeerCandidatesRequest")>,
          BOOST_METAPARSE_STRING("type")>
        type;
    field<std::vector<Candidate>, BOOST_METAPARSE_STRING("candidates")> candidates;
};

/// Body of `leave`; the library sends "type" empty.
struct LeaveConferenceRequest {
    field<std::string, BOOST_METAPARSE_STRING("type")> type;
    field<LeaveConferenceReason, BOOST_METAPARSE_STRING("reason")> reason;
};

/// Body of `error`.
struct SendErrorRequest {
    field<MetaparseStringJsonVerifier<BOOST_METAPARSE_STRING("SendErrorRequest")>,
          BOOST_METAPARSE_STRING("type")>
        type;
    field<SendErrorType, BOOST_METAPARSE_STRING("errorType")> errorType;
    field<std::string, BOOST_METAPARSE_STRING("errorDescription")> errorDescription;
};

/// Body of `send`: the application's message to the conference.
struct SendConferenceCommand {
    field<std::string, BOOST_METAPARSE_STRING("message")> message;
};

/// Body of `start_media` and `stop_media`.
struct StartStopMediaRequest {
    using Media = StartStopMediaKind;

    field<std::vector<Media>, BOOST_METAPARSE_STRING("media")> media;
};

struct Audio {
    field<int, BOOST_METAPARSE_STRING("audioDelay")> audioDelay;
    field<bool, BOOST_METAPARSE_STRING("audioProcessing")> audioProcessing;
};

/// Body of `audio_processing`.
struct AudioProcessingRequest {
    field<Audio, BOOST_METAPARSE_STRING("send")> send;
    field<std::optional<Audio>, BOOST_METAPARSE_STRING("recv")> recv;
};

struct AudioCartesianPosition {
    field<double, BOOST_METAPARSE_STRING("x")> x;
    field<double, BOOST_METAPARSE_STRING("y")> y;
    field<double, BOOST_METAPARSE_STRING("z")> z;
};

struct AudioPolarPosition {
    field<double, BOOST_METAPARSE_STRING("azimuth")> azimuth;
    field<double, BOOST_METAPARSE_STRING("elevation")> elevation;
    field<double, BOOST_METAPARSE_STRING("distance")> distance;
};

struct OpusProcessing {
    using Mode = OpusProcessingMode;

    field<bool, BOOST_METAPARSE_STRING("enabled")> enabled;
    field<Mode, BOOST_METAPARSE_STRING("mode")> mode;
};

/// Body of `audio_update`. An engaged but empty "spatialPositions" is left out like an absent
/// one.
struct UpdateAudioRequest {
    field<std::optional<int>, BOOST_METAPARSE_STRING("delay")> delay;
    field<std::optional<OpusProcessing>, BOOST_METAPARSE_STRING("opusProcessing")> opusProcessing;
    /// Keyed by participant id.
    field<std::optional<std::unordered_map<std::string, AudioPolarPosition>>,
          BOOST_METAPARSE_STRING("spatialPositions")>
        spatialPositions;
    field<std::optional<AudioCartesianPosition>, BOOST_METAPARSE_STRING("selfSpatialPosition")>
        selfSpatialPosition;
    field<std::optional<AudioCartesianPosition>, BOOST_METAPARSE_STRING("selfSpatialDirection")>
        selfSpatialDirection;
};

/// Body of `invite`.
struct ConferenceInvitation {
    struct ExternalProfile {
        field<std::string, BOOST_METAPARSE_STRING("externalId")> externalId;
        field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalName")> externalName;
        field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalPhotoUrl")>
            externalPhotoUrl;
        field<std::vector<zarvo::parla::conference_access_permissions>,
              BOOST_METAPARSE_STRING("permissions")>
            permissions;
    };

    field<std::vector<ExternalProfile>, BOOST_METAPARSE_STRING("externalProfiles")>
        externalProfiles;
};

/// Body of `decline_invitation`.
struct DeclineConferenceRequest {
    field<zarvo::parla::participant_type, BOOST_METAPARSE_STRING("participantType")>
        participantType;
    field<std::unordered_map<std::string, std::string>, BOOST_METAPARSE_STRING("metadata")>
        metadata;
};

}  // namespace nuvik
