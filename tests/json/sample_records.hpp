#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/conference_replies.hpp"
#include "internal/nuvik/rest/messages/error_response.hpp"
#include "internal/nuvik/rest/messages/media_description.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "internal/nuvik/rest/messages/session_replies.hpp"
#include "internal/nuvik/rest/messages/telemetry_replies.hpp"
#include "zarvo/parla/exception.hpp"

// Realistic texts of the service's join reply, pushed participant and offer messages, an
// invitation, an error reply and a metric, read into the library's own message records. The
// tests, the benchmark and the fuzzer share them.

namespace parla_sample {

using nuvik::AbstractParticipant;
using nuvik::Candidate;
using nuvik::ConferenceData;
using nuvik::Description;
using nuvik::ErrorResponse;
using nuvik::HmxsMetricEvent;
using nuvik::InvitationReceivedEvent;
using nuvik::JoinConferenceResponse;
using nuvik::OfferCreated;
using nuvik::ParticipantUpdated;
using nuvik::ReserveSlotResponse;
using nuvik::StartStopMediaResponse;
using nuvik::UserToken;

/// A join reply as the service sends it: three participants, a full offer and two candidates.
inline const char* const join_reply_text = R"({
  "type": "JoinConferenceResponse",
  "conferenceId": "7c1f3a0e-5d4b-4c8e-9b2a-61f0d3e4a5b6",
  "conferenceAlias": "weekly-sync",
  "participants": [
    {"conference_id": "7c1f3a0e-5d4b-4c8e-9b2a-61f0d3e4a5b6",
     "participant_id": "b1e2c3d4-0001-4aaa-8bbb-ccccdddd0001", "participantType": "USER",
     "status": "ON_AIR", "externalId": "alice@example.com", "name": "Alice",
     "avatarUrl": "https://avatars.example.com/alice.png", "metadata": {"team": "core"}},
    {"conference_id": "7c1f3a0e-5d4b-4c8e-9b2a-61f0d3e4a5b6",
     "participant_id": "b1e2c3d4-0002-4aaa-8bbb-ccccdddd0002", "participantType": "LISTENER",
     "status": "CONNECTING", "name": "Bob", "metadata": {}},
    {"conference_id": "7c1f3a0e-5d4b-4c8e-9b2a-61f0d3e4a5b6",
     "participant_id": "b1e2c3d4-0003-4aaa-8bbb-ccccdddd0003", "participantType": "SPEAKER",
     "status": "RESERVED", "externalId": "carol", "name": "Carol"}
  ],
  "quality": "HIGH",
  "recordingStatus": "NOT_RECORDING",
  "startRecordTimestamp": 1700000000123,
  "conferenceType": "STANDARD",
  "metadata": {"veltoVoice": "false", "spatialAudioStyle": "shared"},
  "description": {"type": "offer", "oid": "3",
    "sdp": "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\na=msid-semantic: WMS\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:Fl8s\r\na=ice-pwd:4xGGlpVnIYyP7mRCZOPswPHa\r\na=ice-options:trickle\r\na=fingerprint:sha-256 7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\na=setup:actpass\r\na=mid:0\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97 102\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:102 H264/90000\r\n"},
  "candidates": [
    {"mid": "0", "mline_index": 0, "sdp": "candidate:842163049 1 udp 1677729535 203.0.113.7 62021 typ srflx raddr 0.0.0.0 rport 0 generation 0 ufrag Fl8s network-cost 999"},
    {"mid": "1", "mline_index": 1, "sdp": "candidate:3008138245 1 udp 2122260223 192.0.2.10 53715 typ host generation 0 ufrag Fl8s network-id 1"}
  ],
  "vfs": {"defaultMaxVideoForwarded": 4},
  "wasm": {"enabled": false},
  "state": "default"
})";

/// A participant update pushed on the signalling channel.
inline const char* const participant_push_text = R"({
  "type": "ParticipantUpdated",
  "conference_id": "7c1f3a0e-5d4b-4c8e-9b2a-61f0d3e4a5b6",
  "user_id": "b1e2c3d4-0002-4aaa-8bbb-ccccdddd0002",
  "externalId": "bob@example.com",
  "participantType": "USER",
  "status": "ON_AIR",
  "master": false,
  "answerReceived": true,
  "stunBinded": true,
  "dtlsHandshaked": "true",
  "packetInOut": "12345/67890",
  "name": "Bob",
  "avatarUrl": "https://avatars.example.com/bob.png",
  "metadata": {"team": "core", "role": "reviewer"},
  "audio": true
})";

inline const char* const offer_text = R"({"type":"OfferCreated","master":true,
  "conference_id":"c1","user_id":"u1","description":{"type":"offer","oid":"1","sdp":"v=0\r\n"},
  "candidates":[{"mid":"0","mline_index":0,"sdp":"candidate:1 1 udp 1 192.0.2.1 1 typ host"}],
  "name":"Alice","metadata":{"k":"v"},"state":"close"})";

inline const char* const invitation_text = R"({"type":"InvitationReceivedEvent",
  "conferenceId":"c1","confAlias":"a1","userId":"u1","externalId":"e1","externalName":"Erin",
  "inviter":{"userId":"u2","externalId":"e2","nickName":"Dan",
  "externalAvatarUrl":"https://avatars.example.com/dan.png"},
  "confToken":"eyJhbGciOiJIUzI1NiJ9.e30.sig","conferenceInfo":{"conferenceId":"c1",
  "conference":{"conferenceAlias":"a1"},"ownerProfile":{"nickName":"Dan"},
  "conferenceType":"STANDARD"}})";

inline const char* const error_reply_text =
    R"({"type":"ErrorResponse","error_code":89,"error_reason":"Unauthorized",
        "error_description":"Invalid token"})";

inline const char* const metric_text =
    R"({"type":"HmxsMetricEvent","conferenceId":"c1","conference_alias":"a1","userId":"u1",
        "participantType":"USER","name":"Alice","description":"audio level",
        "avatarUrl":"https://avatars.example.com/alice.png","audio":true,"value":0.75})";

inline const char* const sample_texts[] = {join_reply_text, participant_push_text, offer_text,
                                           invitation_text, error_reply_text,      metric_text};

/// Reads one document with the top-level reader of every sample's record and of every other
/// reply's record. Each read either delivers its record or throws
/// `zarvo::parla::json_exception`, which is counted; anything else escapes.
struct read_tally {
    int delivered = 0;
    int rejected = 0;
};

template <class Record>
void read_as(const boost::json::value& document, read_tally& tally) {
    try {
        nuvik::value_converter<Record>::deserialize(document);
        ++tally.delivered;
    } catch (const zarvo::parla::json_exception&) {
        ++tally.rejected;
    }
}

/// How many readers `read_with_every_sample` runs: each read counts once in the tally.
constexpr int reader_count = 14;

inline read_tally read_with_every_sample(const boost::json::value& document) {
    read_tally tally;
    read_as<JoinConferenceResponse>(document, tally);
    read_as<ParticipantUpdated>(document, tally);
    read_as<OfferCreated>(document, tally);
    read_as<InvitationReceivedEvent>(document, tally);
    read_as<ErrorResponse>(document, tally);
    read_as<HmxsMetricEvent>(document, tally);
    read_as<std::vector<AbstractParticipant>>(document, tally);
    read_as<std::unordered_map<std::string, Candidate>>(document, tally);
    // The other replies' records, read the same way.
    read_as<UserToken>(document, tally);
    read_as<ConferenceData>(document, tally);
    read_as<StartStopMediaResponse>(document, tally);
    read_as<ReserveSlotResponse>(document, tally);
    read_as<nuvik::telemetry_api::sdkConfiguration>(document, tally);
    read_as<nuvik::telemetry_api::responseError>(document, tally);
    return tally;
}

/// Parses `text` and reads it with every sample record. A text that does not parse throws
/// `zarvo::parla::json_exception` from the parser, the only other outcome allowed.
inline read_tally parse_and_read_with_every_sample(const std::string& text) {
    return read_with_every_sample(nuvik::json_parse(text));
}

}  // namespace parla_sample
