/*
 * Gives each protocol enumeration a compile-time table of text and value pairs, from which its
 * JSON form comes in both directions. On reading, `value_converter` passes a JSON string to
 * `EnumHelper<T>::from_string`; on writing, it asks `EnumHelper<T>::to_string` and throws if that
 * returns null. The texts travel and the numbers stay in memory, unless a serializer policy
 * converts the type itself. Zero still matters: null or a non-string records an error and yields
 * `T{}`, the enumerator numbered 0. A new enumerator needs a row before it can be written.
 */
#pragma once

#include "internal/nuvik/rest/json/enum_string_map.hpp"
#include "internal/nuvik/rest/json/meta_string.hpp"

// The library's own enumerations of the service protocol and their wire texts. Each table is the
// only source of its enumeration's texts; rows stand in the order in which texts are compared.
//
// Three of them belong to message records and are reached there under the record's name:
// `StartStopMediaRequest::Media` is `StartStopMediaKind`, `OpusProcessing::Mode` is
// `OpusProcessingMode`, and the engine-dump log level of the telemetry configuration,
// `telemetry_api::sdkConfiguration::hmxDumpAndLogsConfiguration::LogLevel`, is
// `telemetry_api::HmxDumpLogLevel`. Their diagnostic names are the record-qualified ones.

namespace nuvik {

// `default` is a C++ keyword, hence the trailing underscore, which the wire text lacks. The
// replies hold this state as an optional, so a missing "state" reads as an empty optional, not as
// `default_`.
enum class PeerConnectionState : int { default_ = 0, close = 1 };

/// A flag that the service sends as the string "true" or "false", not as a JSON boolean.
enum class BooleanEnum : int { false_ = 0, true_ = 1 };

// The join reply holds this without an optional, so a missing "conferenceType" records an error
// while the converter returns `standard`. Only the diagnostic scope tells that result from a
// "STANDARD" that was really sent.
enum class ConferenceType : int {
    standard = 0,
    scheduled = 1,
    demo = 2,
    meet_now = 3,
    replay = 4,
    user_conf = 5,
    sdk_conf = 6,
    wowza_conf = 7,
    wowza_recording_conf = 8,
};

enum class RecordingStatus : int { not_recording = 0, recording = 1 };

// Zero is `pstn_quality`, so that is what a bad value falls back to: the JSON number 4 is not
// taken as `high` but records a wrong-type error and gives `pstn_quality`.
enum class Quality : int {
    pstn_quality = 0,
    ultra_low = 1,
    low = 2,
    medium = 3,
    high = 4,
    ultra_high = 5,
};

// "reason" is not optional in the leave body, so one of these texts is written each time. A value
// cast from outside the range, such as 3, has no text and makes the write throw.
enum class LeaveConferenceReason : int {
    hang_up = 0,
    hmx_error = 1,
    peer_connection_creation_failed = 2,
};

// Do not convert to or from `LeaveConferenceReason` by number: `hmx_error` is 8 here but 1 there,
// and 1 here is `remote_description_error`.
enum class SendErrorType : int {
    create_peer_connection_error = 0,
    remote_description_error = 1,
    create_answer_error = 2,
    ice_candidate_error = 3,
    media_stream_error = 4,
    peer_connection_failed_error = 5,
    peer_connection_disconnected_error = 6,
    web_socket_error = 7,
    hmx_error = 8,
};

// Values are not flags to be combined; asking for both kinds takes two elements in the request's
// "media" vector. An empty vector leaves the key out.
enum class StartStopMediaKind : int { audio = 0, video = 1 };

// `OpusProcessing` holds its mode without an optional, so the mode's text is written even when
// "enabled" is false.
enum class OpusProcessingMode : int { single = 0, multi = 1 };

enum class RtcpMode : int { worst = 0, average = 1, max = 2 };

namespace telemetry_api {
enum class HmxDumpLogLevel : int { debug = 0, info = 1 };
}  // namespace telemetry_api

template <>
struct EnumStringMap<PeerConnectionState> {
    using name = BOOST_METAPARSE_STRING("PeerConnectionState");
    // A static constexpr member is implicitly inline since C++17, so this header can be included
    // from many sources without a separate definition of the table.
    static constexpr EnumStringRow<PeerConnectionState> map[] = {
        {"default", PeerConnectionState::default_},
        {"close", PeerConnectionState::close},
    };
};

template <>
struct EnumStringMap<BooleanEnum> {
    using name = BOOST_METAPARSE_STRING("BooleanEnum");
    // Only JSON strings reach these rows. A JSON `true` records a wrong-type error and yields
    // `false_`, and an optional around it then holds `false_` instead of being empty.
    static constexpr EnumStringRow<BooleanEnum> map[] = {
        {"false", BooleanEnum::false_},
        {"true", BooleanEnum::true_},
    };
};

template <>
struct EnumStringMap<ConferenceType> {
    using name = BOOST_METAPARSE_STRING("ConferenceType");
    static constexpr EnumStringRow<ConferenceType> map[] = {
        {"STANDARD", ConferenceType::standard},
        {"SCHEDULED", ConferenceType::scheduled},
        {"DEMO", ConferenceType::demo},
        {"MEET_NOW", ConferenceType::meet_now},
        {"REPLAY", ConferenceType::replay},
        {"USER_CONF", ConferenceType::user_conf},
        {"SDK_CONF", ConferenceType::sdk_conf},
        {"WOWZA_CONF", ConferenceType::wowza_conf},
        {"WOWZA_RECORDING_CONF", ConferenceType::wowza_recording_conf},
    };
};

template <>
struct EnumStringMap<RecordingStatus> {
    using name = BOOST_METAPARSE_STRING("RecordingStatus");
    static constexpr EnumStringRow<RecordingStatus> map[] = {
        {"NOT_RECORDING", RecordingStatus::not_recording},
        {"RECORDING", RecordingStatus::recording},
    };
};

template <>
struct EnumStringMap<Quality> {
    using name = BOOST_METAPARSE_STRING("Quality");
    static constexpr EnumStringRow<Quality> map[] = {
        {"PSTN_QUALITY", Quality::pstn_quality},
        {"ULTRA_LOW", Quality::ultra_low},
        {"LOW", Quality::low},
        {"MEDIUM", Quality::medium},
        {"HIGH", Quality::high},
        {"ULTRA_HIGH", Quality::ultra_high},
    };
};

template <>
struct EnumStringMap<LeaveConferenceReason> {
    using name = BOOST_METAPARSE_STRING("LeaveConferenceReason");
    // These texts begin in lower case while those of `SendErrorType` begin in upper case:
    // `hmx_error` is "hmxError" here and "HmxError" there.
    static constexpr EnumStringRow<LeaveConferenceReason> map[] = {
        {"hangUp", LeaveConferenceReason::hang_up},
        {"hmxError", LeaveConferenceReason::hmx_error},
        {"peerConnectionCreationFailed", LeaveConferenceReason::peer_connection_creation_failed},
    };
};

template <>
struct EnumStringMap<SendErrorType> {
    using name = BOOST_METAPARSE_STRING("SendErrorType");
    static constexpr EnumStringRow<SendErrorType> map[] = {
        {"CreatePeerConnectionError", SendErrorType::create_peer_connection_error},
        {"RemoteDescriptionError", SendErrorType::remote_description_error},
        {"CreateAnswerError", SendErrorType::create_answer_error},
        {"IceCandidateError", SendErrorType::ice_candidate_error},
        {"MediaStreamError", SendErrorType::media_stream_error},
        {"PeerConnectionFailedError", SendErrorType::peer_connection_failed_error},
        {"PeerConnectionDisconnectedError", SendErrorType::peer_connection_disconnected_error},
        {"WebSocketError", SendErrorType::web_socket_error},
        {"HmxError", SendErrorType::hmx_error},
    };
};

template <>
struct EnumStringMap<StartStopMediaKind> {
    using name = BOOST_METAPARSE_STRING("StartStopMediaRequest::Media");
    static constexpr EnumStringRow<StartStopMediaKind> map[] = {
        {"audio", StartStopMediaKind::audio},
        {"video", StartStopMediaKind::video},
    };
};

template <>
struct EnumStringMap<OpusProcessingMode> {
    using name = BOOST_METAPARSE_STRING("OpusProcessing::Mode");
    static constexpr EnumStringRow<OpusProcessingMode> map[] = {
        {"single", OpusProcessingMode::single},
        {"multi", OpusProcessingMode::multi},
    };
};

template <>
struct EnumStringMap<RtcpMode> {
    using name = BOOST_METAPARSE_STRING("RtcpMode");
    static constexpr EnumStringRow<RtcpMode> map[] = {
        {"worst", RtcpMode::worst},
        {"average", RtcpMode::average},
        {"max", RtcpMode::max},
    };
};

// The specialization stands outside `telemetry_api` because C++ allows it only in a namespace that
// encloses the primary template, not in one nested beside it.
template <>
struct EnumStringMap<telemetry_api::HmxDumpLogLevel> {
    using name = BOOST_METAPARSE_STRING(
        "telemetry_api::sdkConfiguration::hmxDumpAndLogsConfiguration::LogLevel");
    static constexpr EnumStringRow<telemetry_api::HmxDumpLogLevel> map[] = {
        {"debug", telemetry_api::HmxDumpLogLevel::debug},
        {"info", telemetry_api::HmxDumpLogLevel::info},
    };
};

}  // namespace nuvik
