/*
 * Builds requests through the REST builders of a builder_chain and compares their method, target,
 * headers and body with what the service should receive. Most calls are rows of call_case tables
 * run by check_calls(), with bodies from the helper functions that fill a command. Header and JSON
 * key order both count, so the expected values are written in wire order. Other tests cover what a
 * table can't show: batches emptied by the call, header changes reaching later requests, how
 * builders are copied and moved, and values that must throw instead of giving a request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/rest/http_conference.hpp"
#include "internal/nuvik/rest/http_session.hpp"
#include "internal/nuvik/rest/http_telemetry.hpp"
#include "json/converter_test_support.hpp"
#include "rest/rest_test_support.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace nuvik;
using parla_test::builder_chain;
using parla_test::json_text_matches;
using method = request::req_method;
using style = zarvo::parla::spatial_audio_style;
using participant_type = zarvo::parla::participant_type;

// These pairs have to equal the ones builder_chain puts on its builders, since headers are
// compared exactly, value and order included.
const header_list::value_type authorization{"Authorization", "Bearer access"};
const header_list::value_type x_token{"X-Token", "user-token"};
const header_list::value_type cat{"X-conf-access-token", "cat"};
const header_list::value_type json{"Content-Type", "application/json"};

// Inherited headers come first: the root's authorization, then the session's user token, then the
// conference token. Content-Type is last and is present just when the call sends a body, so logout
// and the GET calls use this shorter list.
const header_list session_headers{authorization, x_token};
const header_list session_json_headers{authorization, x_token, json};
const header_list conference_headers{authorization, x_token, cat, json};

struct call_case {
    const char* name;
    // Receives the chain as const, so building a request can't change the headers the builders
    // hold. Lambdas may capture a test's locals by reference, because the table is used up before
    // the test returns.
    std::function<request(const builder_chain&)> build;
    method expected_method;
    std::string target;
    header_list headers;
    /// JSON text with its keys in the order they must have on the wire; empty for no body.
    std::string body;
    /// The body is bytes, compared as they are.
    bool raw = false;
};

void check_calls(const std::vector<call_case>& cases) {
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chain for each row keeps rows independent of one another.
        const builder_chain chain;
        const request r = c.build(chain);
        EXPECT_EQ(r.method, c.expected_method);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.headers, c.headers);
        // An empty text is not valid JSON and raw bytes need not be JSON at all, so both are
        // compared directly; other bodies go to the JSON comparison, which also checks key order.
        if (c.body.empty() || c.raw) {
            EXPECT_EQ(r.body, c.body);
        } else {
            EXPECT_TRUE(json_text_matches(c.body, r.body));
        }
    }
}

// Sets the optional members too, so that their keys and places in the body are covered. Metadata
// gets a single entry because a map with several has no fixed order to compare. The push tokens
// are held as secrets but must appear in the body as plain text.
Identify full_identify() {
    Identify body;
    body.externalId = "ext-1";
    body.thirdPartyId = "tp-1";
    body.name = "Alice";
    body.avatarUrl = "https://avatars.example.com/a.png";
    body.metadata = {{"team", "core"}};
    body.deviceType = "desktop";
    body.deviceIdentifier = "dev-1";
    body.devicePushToken = secret<std::string>("push-token");
    body.deviceVoipPushToken = secret<std::string>("voip-token");
    body.sdkVersion = "2.2.0";
    return body;
}

// The two pin codes differ in type on purpose: the outer one is text and keeps its leading zeros
// as "0042", while the one in params is an integer and is written as 42. The enumerations are set
// to values other than those the defaults row expects, for example VP8 instead of H264 and max
// instead of worst.
CreateConferenceCommand full_create_command() {
    CreateConferenceCommand body;
    body.thirdPartyID = "tp-1";
    body.mcuList = {"mcu-a", "mcu-b"};
    body.userId = "u1";
    body.creatorIpAddress = "192.0.2.1";
    body.creatorUserAgent = "agent";
    body.alias = "weekly";
    body.pinCode = secret<std::string>("0042");
    body.type = "conference";
    body.params.liveRecording = true;
    body.params.pinCode = secret<int>(42);
    body.params.rtcpMode = RtcpMode::max;
    body.params.stats = true;
    body.params.ttl = 60;
    body.params.videoCodec = zarvo::parla::video_codec::vp8;
    body.params.veltoVoice = true;
    body.params.spatialAudioStyle = style::shared;
    body.fromRegion = "eu";
    body.replayedConferenceId = "c0";
    body.replayedOffset = 1500;
    body.replayedRegion = "us";
    return body;
}

// Used for both subscribe and unsubscribe, which send the same body and differ in method, POST
// against DELETE. The array must keep this order, and each type is written as its dotted name,
// such as Participant.Joined.
SubscriptionRequest two_subscriptions() {
    SubscriptionRequest body;
    NotificationSubscription joined;
    joined.type = zarvo::parla::notification_subscription_type::participant_joined;
    joined.conferenceAlias = "weekly";
    NotificationSubscription active;
    active.type = zarvo::parla::notification_subscription_type::active_participants;
    active.conferenceAlias = "daily";
    body.subscriptions = {joined, active};
    return body;
}

TEST(RestCalls, SessionCalls) {
    // Leaves out the third-party id, avatar, metadata and both push tokens. Their keys must then
    // be missing from the body, not written as null or as empty text.
    Identify minimal_identify;
    minimal_identify.externalId = "ext-1";
    minimal_identify.name = "Bob";
    minimal_identify.deviceType = "desktop";
    minimal_identify.deviceIdentifier = "dev-1";
    minimal_identify.sdkVersion = "2.2.0";

    // Identify is called on the root builder, so its headers have no user token; the other rows go
    // through the session builder and carry one. In the defaults row for create_conference, unset
    // text and lists vanish from the outer object, while the flags and numbers in params are
    // written even when false or 0. The one params key left out is spatialAudioStyle. A
    // subscription list without entries leaves an empty object, not an empty array.
    check_calls({
        {"identify, every member",
         [](const builder_chain& b) { return b.root.identify(full_identify()); },
         method::POST,
         "/v2/users/identify",
         {authorization, json},
         R"({"sdkVersion":"2.2.0","deviceVoipPushToken":"voip-token",
             "devicePushToken":"push-token","deviceIdentifier":"dev-1","deviceType":"desktop",
             "metadata":{"team":"core"},"avatarUrl":"https://avatars.example.com/a.png",
             "name":"Alice","thirdPartyId":"tp-1","externalId":"ext-1"})"},
        {"identify without optionals",
         [&](const builder_chain& b) { return b.root.identify(minimal_identify); },
         method::POST,
         "/v2/users/identify",
         {authorization, json},
         R"({"sdkVersion":"2.2.0","deviceIdentifier":"dev-1","deviceType":"desktop",
             "name":"Bob","externalId":"ext-1"})"},
        {"logout", [](const builder_chain& b) { return b.session.logout(); }, method::POST,
         "/v1/users/logout", session_headers, ""},
        {"create_demo_conference",
         [](const builder_chain& b) { return b.session.create_demo_conference(); }, method::GET,
         "/v1/conferences/demo", session_headers, ""},
        {"create_conference, every member",
         [](const builder_chain& b) { return b.session.create_conference(full_create_command()); },
         method::POST, "/v1/conferences/create", session_json_headers,
         R"({"replayedRegion":"us","replayedOffset":1500,"replayedConferenceId":"c0",
             "fromRegion":"eu",
             "params":{"spatialAudioStyle":"shared","veltoVoice":true,"videoCodec":"VP8",
                       "ttl":60,"stats":true,"rtcpMode":"max","pinCode":42,
                       "liveRecording":true},
             "type":"conference","pinCode":"0042","alias":"weekly",
             "creatorUserAgent":"agent","creatorIpAddress":"192.0.2.1","userId":"u1",
             "mcuList":["mcu-a","mcu-b"],"thirdPartyID":"tp-1"})"},
        {"create_conference, defaults",
         [](const builder_chain& b) { return b.session.create_conference({}); }, method::POST,
         "/v1/conferences/create", session_json_headers,
         R"({"params":{"veltoVoice":false,"videoCodec":"H264","ttl":0,"stats":false,
                       "rtcpMode":"worst","pinCode":0,"liveRecording":false}})"},
        {"subscribe",
         [](const builder_chain& b) { return b.session.subscribe(two_subscriptions()); },
         method::POST, "/v1/subscriptions", session_json_headers,
         R"({"subscriptions":[{"conferenceAlias":"weekly","type":"Participant.Joined"},
             {"conferenceAlias":"daily","type":"Conference.ActiveParticipants"}]})"},
        {"subscribe to nothing", [](const builder_chain& b) { return b.session.subscribe({}); },
         method::POST, "/v1/subscriptions", session_json_headers, "{}"},
        {"unsubscribe",
         [](const builder_chain& b) { return b.session.unsubscribe(two_subscriptions()); },
         method::DELETE, "/v1/subscriptions", session_json_headers,
         R"({"subscriptions":[{"conferenceAlias":"weekly","type":"Participant.Joined"},
             {"conferenceAlias":"daily","type":"Conference.ActiveParticipants"}]})"},
    });
}

TEST(RestCalls, PinCodesAreSentInTheClearAsAStringAndAnInteger) {
    const request r = builder_chain().session.create_conference(full_create_command());
    const boost::json::value body = json_parse(r.body);
    // A JSON number can't have leading zeros, so 0042 survives only as a string.
    EXPECT_TRUE(body.at("pinCode").is_string());
    // Boost.JSON parses an integer that fits a signed 64-bit value as int64, so 42 has exactly
    // this kind.
    EXPECT_TRUE(body.at("params").at("pinCode").is_int64());
}

// Leaves noVideoForwarding at its default, so that tests can set it on a copy and compare the two
// bodies.
JoinConferenceCommand full_join_command() {
    JoinConferenceCommand body;
    body.sync = true;
    body.options.forwardingStrategy = true;
    // A negative limit must come through with its sign, both in the body and when read back.
    body.options.maxVideoForwarding = -1;
    body.options.spatialAudio = true;
    body.options.constraints.audio = true;
    body.options.constraints.video = false;
    // Takes the values from the enumeration helper, and the expected bodies list them as disabled,
    // individual, shared. A new style would change those texts and the count of 3 checked after
    // reading back.
    body.options.supportedSpatialAudioStyles = EnumHelper<style>::values();
    body.options.simulcast = false;
    body.user.type = participant_type::listener;
    body.user.params = {{"role", "guest"}};
    body.sdp_version = "2";
    return body;
}

TEST(RestCalls, TheJoinCommandsEngineFlagIsNeitherWrittenNorRead) {
    JoinConferenceCommand flagged = full_join_command();
    flagged.options.noVideoForwarding = true;
    const std::string written = builder_chain().conference.join("c1", flagged).body;
    // Comparing whole bodies shows more than a search for the key would: the flag must not alter
    // anything else in the text either.
    EXPECT_EQ(written, builder_chain().conference.join("c1", full_join_command()).body);

    // Read back, even from a body that names the member, the flag keeps its default while the
    // members around it come back.
    boost::json::value body = json_parse(written);
    // The written body lacks the member, so it is put in by hand; otherwise the read would prove
    // nothing about ignoring it.
    body.at("options").as_object()["noVideoForwarding"] = true;
    const JoinConferenceCommand read = value_converter<JoinConferenceCommand>::deserialize(body);
    EXPECT_FALSE(read.options.noVideoForwarding);
    EXPECT_TRUE(read.options.constraints.audio);
    EXPECT_TRUE(read.options.spatialAudio);
    EXPECT_EQ(read.options.supportedSpatialAudioStyles.size(), 3U);
    EXPECT_EQ(read.options.maxVideoForwarding, -1);

    // A copy carries the flag, as the join keeps a copy of the command it was given.
    const JoinConferenceCommand copy = flagged;
    EXPECT_TRUE(copy.options.noVideoForwarding);
}

// The first candidate has index 0, which must still be written as a number and not dropped as if
// it were unset.
SetPeerCandidatesRequest two_candidates() {
    SetPeerCandidatesRequest body;
    Candidate first;
    first.mid = "0";
    first.mline_index = 0;
    first.sdp = "candidate:1 1 udp 2122260223 192.0.2.10 53715 typ host";
    Candidate second;
    second.mid = "1";
    second.mline_index = 1;
    second.sdp = "candidate:2 1 udp 1677729535 203.0.113.7 62021 typ srflx";
    body.candidates = {first, second};
    return body;
}

// Fills the optional members. The delay is set to 0 on purpose: a value that is present is written
// even when it is zero, whereas an update with nothing set gives an empty object.
UpdateAudioRequest full_audio_update() {
    UpdateAudioRequest body;
    body.delay = 0;
    OpusProcessing opus;
    opus.enabled = true;
    opus.mode = OpusProcessing::Mode::multi;
    body.opusProcessing = opus;
    AudioPolarPosition polar;
    polar.azimuth = 1.5;
    polar.elevation = 0.0;
    polar.distance = 2.0;
    body.spatialPositions = std::unordered_map<std::string, AudioPolarPosition>{{"p1", polar}};
    AudioCartesianPosition position;
    position.x = 1.0;
    position.y = 2.0;
    position.z = 3.0;
    body.selfSpatialPosition = position;
    AudioCartesianPosition direction;
    // Only z is set; x and y are still expected in the body, as 0.
    direction.z = 1.0;
    body.selfSpatialDirection = direction;
    return body;
}

// The first profile has all its members and the second just an id, so one array shows both forms:
// the bare entry must shrink to its externalId, without an empty permissions list. Permissions are
// written in upper case, as in SEND_AUDIO.
ConferenceInvitation two_invitees() {
    ConferenceInvitation body;
    ConferenceInvitation::ExternalProfile full;
    full.externalId = "e1";
    full.externalName = "Eve";
    full.externalPhotoUrl = "https://avatars.example.com/e.png";
    full.permissions = {zarvo::parla::conference_access_permissions::join,
                        zarvo::parla::conference_access_permissions::send_audio};
    ConferenceInvitation::ExternalProfile bare;
    bare.externalId = "e2";
    body.externalProfiles = {full, bare};
    return body;
}

TEST(RestCalls, ConferenceCalls) {
    AnswerPeerConferenceRequest answer;
    // The line break becomes an escape in JSON. The expected text is a raw literal, so its \r\n is
    // the four-character JSON escape and not a real line break. The members left unset here are
    // still written, as empty text or as a disabled wasm object.
    answer.sdp = "v=0\r\n";
    LeaveConferenceRequest leave;
    leave.reason = LeaveConferenceReason::hmx_error;
    SendErrorRequest error;
    error.errorType = SendErrorType::ice_candidate_error;
    error.errorDescription = "candidate refused";
    SendConferenceCommand message;
    message.message = "hello";
    StartStopMediaRequest media;
    media.media = {StartStopMediaRequest::Media::audio, StartStopMediaRequest::Media::video};
    AudioProcessingRequest processing;
    processing.send.audioDelay = 10;
    processing.send.audioProcessing = true;
    // Present but untouched, so the body must carry recv with false and 0. In send_only the same
    // member stays unset and its key disappears.
    processing.recv = Audio{};
    AudioProcessingRequest send_only;
    send_only.send.audioDelay = 10;
    UpdateAudioRequest empty_positions;
    // The member is set, but to a map without entries. The body must be the same as for an update
    // with nothing set, so an empty map counts as absent, unlike a delay of 0.
    empty_positions.spatialPositions = std::unordered_map<std::string, AudioPolarPosition>{};
    DeclineConferenceRequest decline;
    decline.participantType = participant_type::listener;
    decline.metadata = {{"reason", "busy"}};

    // These calls are POST requests with the conference token among their headers. The conference
    // id comes first in the path, and calls about one participant put that id after the action, as
    // in answer/u1, or between two parts, as in media/p2/start. The type member is not set by
    // these bodies: candidates and error are expected to fill in their own name, while leave and
    // answer send it empty.
    check_calls({
        {"join",
         [](const builder_chain& b) { return b.conference.join("c1", full_join_command()); },
         method::POST, "/v1/conferences/c1/join", conference_headers,
         R"({"sdp_version":"2","user":{"params":{"role":"guest"},"type":"LISTENER"},
             "options":{"simulcast":false,
                        "supportedSpatialAudioStyles":["disabled","individual","shared"],
                        "constraints":{"video":false,"audio":true},"spatialAudio":true,
                        "maxVideoForwarding":-1,"forwardingStrategy":true},
             "sync":true})"},
        {"join with the engine flag, which the body never carries",
         [](const builder_chain& b) {
             JoinConferenceCommand body = full_join_command();
             // The expected text is the same as in the row above, although this command differs
             // from it by the flag.
             body.options.noVideoForwarding = true;
             return b.conference.join("c1", body);
         },
         method::POST, "/v1/conferences/c1/join", conference_headers,
         R"({"sdp_version":"2","user":{"params":{"role":"guest"},"type":"LISTENER"},
             "options":{"simulcast":false,
                        "supportedSpatialAudioStyles":["disabled","individual","shared"],
                        "constraints":{"video":false,"audio":true},"spatialAudio":true,
                        "maxVideoForwarding":-1,"forwardingStrategy":true},
             "sync":true})"},
        {"join, defaults", [](const builder_chain& b) { return b.conference.join("c1", {}); },
         method::POST, "/v1/conferences/c1/join", conference_headers,
         R"({"sdp_version":"","user":{"type":"USER"},
             "options":{"simulcast":false,"constraints":{"video":false,"audio":false},
                        "spatialAudio":false,"maxVideoForwarding":0,"forwardingStrategy":false},
             "sync":false})"},
        {"answer", [&](const builder_chain& b) { return b.conference.answer("c1", "u1", answer); },
         method::POST, "/v1/conferences/c1/answer/u1", conference_headers,
         R"({"wasm":{"enabled":false},"state":"","ssMsid":"","sdp":"v=0\r\n","oid":"",
             "answerType":"","type":""})"},
        {"candidates",
         [](const builder_chain& b) {
             return b.conference.candidates("c1", "u1", two_candidates());
         },
         method::POST, "/v1/conferences/c1/candidates/u1", conference_headers,
         R"({"candidates":[
               {"sdp":"candidate:1 1 udp 2122260223 192.0.2.10 53715 typ host","mline_index":0,
                "mid":"0"},
               {"sdp":"candidate:2 1 udp 1677729535 203.0.113.7 62021 typ srflx","mline_index":1,
                "mid":"1"}],
             "type":"SetPeerCandidatesRequest"})"},
        {"candidates, none",
         [](const builder_chain& b) { return b.conference.candidates("c1", "u1", {}); },
         method::POST, "/v1/conferences/c1/candidates/u1", conference_headers,
         R"({"type":"SetPeerCandidatesRequest"})"},
        {"leave", [&](const builder_chain& b) { return b.conference.leave("c1", leave); },
         method::POST, "/v1/conferences/c1/leave", conference_headers,
         R"({"reason":"hmxError","type":""})"},
        {"error", [&](const builder_chain& b) { return b.conference.error("c1", error); },
         method::POST, "/v1/conferences/c1/error", conference_headers,
         R"({"errorDescription":"candidate refused","errorType":"IceCandidateError",
             "type":"SendErrorRequest"})"},
        {"send", [&](const builder_chain& b) { return b.conference.send("c1", message); },
         method::POST, "/v1/conferences/c1/send", conference_headers, R"({"message":"hello"})"},
        {"start_media",
         [&](const builder_chain& b) { return b.conference.start_media("c1", "p2", media); },
         method::POST, "/v1/conferences/c1/media/p2/start", conference_headers,
         R"({"media":["audio","video"]})"},
        {"stop_media, no media",
         [](const builder_chain& b) { return b.conference.stop_media("c1", "p2", {}); },
         method::POST, "/v1/conferences/c1/media/p2/stop", conference_headers, "{}"},
        {"audio_processing",
         [&](const builder_chain& b) {
             return b.conference.audio_processing("c1", "u1", processing);
         },
         method::POST, "/v1/conferences/c1/audio/u1/processing", conference_headers,
         R"({"recv":{"audioProcessing":false,"audioDelay":0},
             "send":{"audioProcessing":true,"audioDelay":10}})"},
        {"audio_processing without recv",
         [&](const builder_chain& b) {
             return b.conference.audio_processing("c1", "u1", send_only);
         },
         method::POST, "/v1/conferences/c1/audio/u1/processing", conference_headers,
         R"({"send":{"audioProcessing":false,"audioDelay":10}})"},
        {"audio_update",
         [](const builder_chain& b) {
             return b.conference.audio_update("c1", "u1", full_audio_update());
         },
         method::POST, "/v1/conferences/c1/audio/u1/update", conference_headers,
         R"({"selfSpatialDirection":{"z":1,"y":0,"x":0},
             "selfSpatialPosition":{"z":3,"y":2,"x":1},
             "spatialPositions":{"p1":{"distance":2,"elevation":0,"azimuth":1.5}},
             "opusProcessing":{"mode":"multi","enabled":true},"delay":0})"},
        {"audio_update, nothing set",
         [](const builder_chain& b) { return b.conference.audio_update("c1", "u1", {}); },
         method::POST, "/v1/conferences/c1/audio/u1/update", conference_headers, "{}"},
        {"audio_update, empty positions",
         [&](const builder_chain& b) {
             return b.conference.audio_update("c1", "u1", empty_positions);
         },
         method::POST, "/v1/conferences/c1/audio/u1/update", conference_headers, "{}"},
        {"invite", [](const builder_chain& b) { return b.conference.invite("c1", two_invitees()); },
         method::POST, "/v1/conferences/c1/invite", conference_headers,
         R"({"externalProfiles":[
               {"permissions":["JOIN","SEND_AUDIO"],
                "externalPhotoUrl":"https://avatars.example.com/e.png","externalName":"Eve",
                "externalId":"e1"},
               {"externalId":"e2"}]})"},
        {"invite, nobody", [](const builder_chain& b) { return b.conference.invite("c1", {}); },
         method::POST, "/v1/conferences/c1/invite", conference_headers, "{}"},
        {"decline_invitation",
         [&](const builder_chain& b) { return b.conference.decline_invitation("c1", decline); },
         method::POST, "/v1/conferences/c1/decline", conference_headers,
         R"({"metadata":{"reason":"busy"},"participantType":"LISTENER"})"},
    });
}

// The user id and the timestamp appear twice in the request, in the path and in the body, and both
// must come from this report. With the flag off, the screen and widgetryVersion keys must be
// absent.
telemetry_api::Device device_report(bool with_optionals) {
    telemetry_api::Device report;
    report.userId = "u1";
    report.timestamp = 1600000000000;
    report.metrics.name = "workstation";
    report.metrics.os = "Linux 6.1";
    report.metrics.timeZone = "Europe/Paris";
    report.metrics.sdkVersion = "2.2.0";
    report.metrics.sdkPlatform = "cpp";
    report.metrics.hardware.cpu = "x86_64";
    // This is 2 to the power of 34, too large for 32 bits, so a narrower type anywhere on the way
    // would change the number in the body.
    report.metrics.hardware.ram = 17179869184ULL;
    if (with_optionals) {
        report.metrics.widgetryVersion = "1.0";
        report.metrics.hardware.screen = "2560x1440";
    }
    return report;
}

// The batch maps a timestamp written as text to its sample. It holds a single sample, and one
// metric inside it, so that the body has one possible order.
std::unordered_map<std::string, telemetry_api::WebrtcStats> one_sample() {
    telemetry_api::WebrtcStats sample;
    sample.conferenceId = "c1";
    sample.userId = "u1";
    sample.timestamp = 1600000000000;
    sample.metrics = {{"inbound", boost::json::value(boost::json::array{1, 2, 3})}};
    sample.ragAlarms.noiseLevel = 1;
    // Set to 0 and therefore written, next to the noise level. Alarms left unset are omitted, and
    // the bare sample, which sets none, still sends an empty ragAlarms object.
    sample.ragAlarms.unknown = 0;
    telemetry_api::WebrtcStats::Devices devices;
    telemetry_api::WebrtcStats::DeviceInfo microphone;
    microphone.groupId = "g1";
    microphone.label = "USB microphone";
    // Only the audio input is described, so devices must hold that one key.
    devices.audioInput = microphone;
    sample.devices = devices;
    sample.hmxStats = moveable_helper<boost::json::value>(json_parse(R"({"rtt":12})"));
    return {{"1600000000000", std::move(sample)}};
}

TEST(RestCalls, TelemetryCalls) {
    // Has no metrics, devices or hmxStats, and those keys must be missing from its body.
    telemetry_api::WebrtcStats bare;
    bare.conferenceId = "c1";
    bare.userId = "u1";
    bare.timestamp = 7;

    // Telemetry calls use the session's headers, without the conference token. The arguments give
    // the user before the conference, but the path has them the other way round: ("u1", "c1")
    // becomes conferences/c1/users/u1. An empty webrtc batch is sent as null, not as the empty
    // object that other empty bodies give.
    check_calls({
        {"configuration", [](const builder_chain& b) { return b.telemetry.configuration(); },
         method::GET, "/v1/telemetry/metrics/configuration", session_headers, ""},
        {"device", [](const builder_chain& b) { return b.telemetry.device(device_report(false)); },
         method::PUT, "/v1/telemetry/metrics/device/users/u1/timestamp/1600000000000",
         session_json_headers,
         R"({"metrics":{"hardware":{"ram":17179869184,"cpu":"x86_64"},"sdkPlatform":"cpp",
                        "sdkVersion":"2.2.0","timeZone":"Europe/Paris","os":"Linux 6.1",
                        "name":"workstation"},
             "timestamp":1600000000000,"userId":"u1","version":"1.0","type":"device"})"},
        {"device with screen and widgetry",
         [](const builder_chain& b) { return b.telemetry.device(device_report(true)); },
         method::PUT, "/v1/telemetry/metrics/device/users/u1/timestamp/1600000000000",
         session_json_headers,
         R"({"metrics":{"hardware":{"screen":"2560x1440","ram":17179869184,"cpu":"x86_64"},
                        "sdkPlatform":"cpp","sdkVersion":"2.2.0","widgetryVersion":"1.0",
                        "timeZone":"Europe/Paris","os":"Linux 6.1","name":"workstation"},
             "timestamp":1600000000000,"userId":"u1","version":"1.0","type":"device"})"},
        {"webrtc, empty batch",
         [](const builder_chain& b) { return b.telemetry.webrtc("u1", "c1", {}); }, method::POST,
         "/v1/telemetry/metrics/webrtc/conferences/c1/users/u1", session_json_headers, "null"},
        {"webrtc, one sample",
         [](const builder_chain& b) { return b.telemetry.webrtc("u1", "c1", one_sample()); },
         method::POST, "/v1/telemetry/metrics/webrtc/conferences/c1/users/u1", session_json_headers,
         R"({"1600000000000":{"hmxStats":{"rtt":12},
               "devices":{"audioInput":{"label":"USB microphone","groupId":"g1"}},
               "ragAlarms":{"unknown":0,"noiseLevel":1},"metrics":{"inbound":[1,2,3]},
               "timestamp":1600000000000,"userId":"u1","conferenceId":"c1","version":"1.1",
               "type":"webrtc"}})"},
        {"webrtc, sample without alarms or devices",
         [&](const builder_chain& b) {
             return b.telemetry.webrtc("u1", "c1", {{"7", bare}});
         },
         method::POST, "/v1/telemetry/metrics/webrtc/conferences/c1/users/u1", session_json_headers,
         R"({"7":{"ragAlarms":{},"timestamp":7,"userId":"u1","conferenceId":"c1",
                  "version":"1.1","type":"webrtc"}})"},
        {"hmx_dump, bytes of any value",
         [](const builder_chain& b) {
             // The length is passed because a string built from the literal alone would end at the
             // zero byte and hold just "P". The body must keep all three bytes, so its row is
             // marked raw.
             return b.telemetry.hmx_dump("u1", "c1", 5, std::string("P\0K", 3));
         },
         method::PUT, "/v1/telemetry/metrics/hmx/conferences/c1/users/u1/timestamp/5",
         header_list{authorization, x_token, {"Content-Type", "application/zip"}},
         std::string("P\0K", 3), true},
        {"hmx_dump, a negative timestamp",
         [](const builder_chain& b) { return b.telemetry.hmx_dump("u1", "c1", -3, ""); },
         method::PUT, "/v1/telemetry/metrics/hmx/conferences/c1/users/u1/timestamp/-3",
         header_list{authorization, x_token, {"Content-Type", "application/zip"}}, "", true},
    });
}

TEST(RestCalls, StatisticsAreMovedIntoTheBody) {
    auto batch = one_sample();
    // The batch is passed by name, without std::move, and is emptied all the same. A caller can't
    // send it a second time or read its statistics afterwards.
    const request r = builder_chain().telemetry.webrtc("u1", "c1", batch);
    const telemetry_api::WebrtcStats& sample = batch.at("1600000000000");
    // The key stays in the map and its value is still an array, but the elements have gone.
    EXPECT_TRUE(sample.metrics.at("inbound").get().get_array().empty());
    EXPECT_TRUE(sample.hmxStats->get().get_object().empty());
    // Shows that the numbers went into the body and were not simply lost.
    EXPECT_THAT(r.body, testing::HasSubstr(R"("inbound":[1,2,3])"));
}

TEST(RestCalls, MapsAreWrittenWithEveryEntry) {
    // Several entries come in the map's own order, so only their presence is compared.
    DeclineConferenceRequest decline;
    decline.metadata = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    const request r = builder_chain().conference.decline_invitation("c1", decline);
    // Boost.JSON compares objects without regard to key order, so both sides are parsed here
    // instead of going through the ordered text comparison.
    EXPECT_EQ(json_parse(r.body),
              json_parse(R"({"metadata":{"a":"1","b":"2","c":"3"},"participantType":"USER"})"));
}

TEST(RestCalls, HeaderChangesOnTheChainReachLaterRequests) {
    builder_chain chain;
    // Built before the changes and checked after them: a finished request owns its headers and
    // must not follow the chain.
    const request before = chain.conference.send("c1", {});
    // Changes the root, two levels above the builder that sends. The conference builder has to
    // look its inherited headers up when it builds a request, not when it is created. Adding a
    // name that is already there replaces its value, so a single Authorization is expected, still
    // in first place.
    chain.root.add_header("Authorization", "Bearer renewed");
    chain.conference.del_header("X-conf-access-token");
    const request after = chain.conference.send("c1", {});
    EXPECT_EQ(before.headers, conference_headers);
    EXPECT_EQ(after.headers, (header_list{{"Authorization", "Bearer renewed"}, x_token, json}));
}

TEST(RestCalls, ASessionBuilderIsNeverCopiedOnlyMadeAChildWithTheTag) {
    // A copy would keep pointing at its source's parent and miss the source's own headers.
    EXPECT_FALSE(std::is_copy_constructible_v<http_sess>);
    EXPECT_FALSE(std::is_copy_assignable_v<http_sess>);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    EXPECT_FALSE((std::is_constructible_v<http_sess, const http_sess&>));

    http_sess root;
    root.add_header("Authorization", "Bearer access");
    // The tag selects the constructor that makes a child of root. The child refers to root by
    // address, as the parent() check shows, so root must outlive it and stay where it is.
    http_sess child(http::with_parent_tag{}, root);
    child.add_header("X-Token", "user-token");
    EXPECT_EQ(child.parent(), &root);
    // Logout combines both levels, with the parent's Authorization ahead of the child's own
    // X-Token.
    EXPECT_EQ(child.logout().headers, session_headers);

    // Moving the child keeps its parent and its own headers.
    const http_sess moved(std::move(child));
    EXPECT_EQ(moved.parent(), &root);
    EXPECT_EQ(moved.logout().headers, session_headers);
}

// Each case casts a number that has no text in its enumeration and expects the call to throw, so
// no request with a made-up or empty name can be built. The bad value sits in various places: a
// plain member, an optional, a nested object or an array.
TEST(RestCalls, AnEnumerationValueWithoutTextMakesNoRequest) {
    struct enum_case {
        // Completes the expected message, so it must be spelled exactly as the converter names the
        // enumeration, including the outer type where there is one.
        const char* enumeration;
        std::function<request(const builder_chain&)> build;
    };
    const std::vector<enum_case> cases = {
        {"SendErrorType",
         [](const builder_chain& b) {
             SendErrorRequest body;
             body.errorType = static_cast<SendErrorType>(9);
             return b.conference.error("c1", body);
         }},
        {"LeaveConferenceReason",
         [](const builder_chain& b) {
             LeaveConferenceRequest body;
             body.reason = static_cast<LeaveConferenceReason>(3);
             return b.conference.leave("c1", body);
         }},
        {"StartStopMediaRequest::Media",
         [](const builder_chain& b) {
             StartStopMediaRequest body;
             // The valid entry comes first, so the failure happens with the array partly
             // converted; it must still end the whole call, not just skip the entry.
             body.media = {StartStopMediaRequest::Media::audio,
                           static_cast<StartStopMediaRequest::Media>(2)};
             return b.conference.start_media("c1", "u1", body);
         }},
        {"OpusProcessing::Mode",
         [](const builder_chain& b) {
             UpdateAudioRequest body;
             // The optional has to hold a value before its mode can be reached through the arrow.
             body.opusProcessing = OpusProcessing{};
             body.opusProcessing->mode = static_cast<OpusProcessing::Mode>(2);
             return b.conference.audio_update("c1", "u1", body);
         }},
        {"Permissions",
         [](const builder_chain& b) {
             ConferenceInvitation body = two_invitees();
             // Added after two valid permissions of the first profile, which makes this the
             // deepest case: a list inside an object inside a list.
             body.externalProfiles[0].permissions.push_back(
                 static_cast<zarvo::parla::conference_access_permissions>(12));
             return b.conference.invite("c1", body);
         }},
        {"ParticipantType",
         [](const builder_chain& b) {
             DeclineConferenceRequest body;
             body.participantType = static_cast<participant_type>(13);
             return b.conference.decline_invitation("c1", body);
         }},
        {"SpatialAudioStyle",
         [](const builder_chain& b) {
             JoinConferenceCommand body;
             body.options.supportedSpatialAudioStyles = {static_cast<style>(3)};
             return b.conference.join("c1", body);
         }},
        {"RtcpMode",
         [](const builder_chain& b) {
             CreateConferenceCommand body;
             body.params.rtcpMode = static_cast<RtcpMode>(3);
             return b.session.create_conference(body);
         }},
        {"CreateConferenceCommand::Params::VideoCodec",
         [](const builder_chain& b) {
             CreateConferenceCommand body;
             body.params.videoCodec = static_cast<zarvo::parla::video_codec>(2);
             return b.session.create_conference(body);
         }},
        {"NotificationSubscriptionType",
         [](const builder_chain& b) {
             SubscriptionRequest body = two_subscriptions();
             // Spoils the second subscription and leaves the first one valid.
             body.subscriptions[1].type =
                 static_cast<zarvo::parla::notification_subscription_type>(5);
             return b.session.unsubscribe(body);
         }},
    };
    // One chain can serve all the cases because it is const and the builds throw before giving a
    // request.
    const builder_chain chain;
    for (const enum_case& c : cases) {
        SCOPED_TRACE(c.enumeration);
        // Hands back the exception thrown by the build, so that its text can be compared.
        const zarvo::parla::json_exception e =
            parla_test::thrown_json_exception([&] { c.build(chain); });
        EXPECT_EQ(e.message(),
                  std::string("Attempting serializing invalid value of enum ") + c.enumeration);
    }
}

// JSON has no notation for NaN or infinity, so such a coordinate has to stop the call with an
// exception. The two builds cover different routes to the same check: NaN in a single optional
// position, and infinity in a value of the positions map.
TEST(RestCalls, ANonFinitePositionMakesNoRequest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::function<request(const builder_chain&)>> builds = {
        [&](const builder_chain& b) {
            UpdateAudioRequest body;
            // Gives the position its default coordinates first, so that y is the only one that is
            // not finite.
            body.selfSpatialPosition = AudioCartesianPosition{};
            body.selfSpatialPosition->y = nan;
            return b.conference.audio_update("c1", "u1", body);
        },
        [&](const builder_chain& b) {
            UpdateAudioRequest body;
            AudioPolarPosition far;
            far.distance = inf;
            body.spatialPositions = {{"p1", far}};
            return b.conference.audio_update("c1", "u1", body);
        },
    };
    const builder_chain chain;
    for (const auto& build : builds) {
        const zarvo::parla::json_exception e =
            parla_test::thrown_json_exception([&] { build(chain); });
        // The message is the same for both values and does not say which member held the number.
        EXPECT_EQ(e.message(), "Attempting serializing non-finite floating point number");
    }
}

}  // namespace
