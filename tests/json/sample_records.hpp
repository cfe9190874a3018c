#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/protocol_enums.hpp"
#include "internal/nuvik/rest/public_enum_texts.hpp"
#include "zarvo/parla/exception.hpp"

// Records shaped like the service's join reply, pushed participant and offer messages, an
// invitation and an error reply, with realistic texts. The tests, the benchmark and the fuzzer
// read them; the library's own message records live with the request builders.

namespace parla_sample {

using nuvik::field;
using nuvik::MetaparseStringJsonVerifier;
using string_map = std::unordered_map<std::string, std::string>;

template <class Literal>
using literal = MetaparseStringJsonVerifier<Literal>;

struct Candidate {
    field<std::string, BOOST_METAPARSE_STRING("mid")> mid;
    field<int, BOOST_METAPARSE_STRING("mline_index")> mline_index;
    field<std::string, BOOST_METAPARSE_STRING("sdp")> sdp;
};

struct Description {
    field<std::string, BOOST_METAPARSE_STRING("type")> type;
    field<std::string, BOOST_METAPARSE_STRING("oid")> oid;
    field<std::string, BOOST_METAPARSE_STRING("sdp")> sdp;
};

struct Wasm {
    field<bool, BOOST_METAPARSE_STRING("enabled")> enabled;
};

struct AbstractParticipant {
    field<std::string, BOOST_METAPARSE_STRING("conference_id")> conference_id;
    field<std::string, BOOST_METAPARSE_STRING("participant_id")> participant_id;
    field<zarvo::parla::participant_type, BOOST_METAPARSE_STRING("participantType")>
        participant_type;
    field<zarvo::parla::participant_status, BOOST_METAPARSE_STRING("status")> status;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalId")> external_id;
    field<std::string, BOOST_METAPARSE_STRING("name")> name;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("avatarUrl")> avatar_url;
    field<string_map, BOOST_METAPARSE_STRING("metadata")> metadata;
};

struct JoinConferenceResponse {
    struct Metadata {
        field<std::optional<nuvik::BooleanEnum>, BOOST_METAPARSE_STRING("veltoVoice")> velto_voice;
        field<std::optional<zarvo::parla::spatial_audio_style>,
              BOOST_METAPARSE_STRING("spatialAudioStyle")>
            spatial_audio_style;
    };
    struct Vfs {
        field<int, BOOST_METAPARSE_STRING("defaultMaxVideoForwarded")> default_max_video_forwarded;
    };

    field<literal<BOOST_METAPARSE_STRING("JoinConferenceResponse")>, BOOST_METAPARSE_STRING("type")>
        type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conference_id;
    field<std::string, BOOST_METAPARSE_STRING("conferenceAlias")> conference_alias;
    field<std::vector<AbstractParticipant>, BOOST_METAPARSE_STRING("participants")> participants;
    field<nuvik::Quality, BOOST_METAPARSE_STRING("quality")> quality;
    field<nuvik::RecordingStatus, BOOST_METAPARSE_STRING("recordingStatus")> recording_status;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("recordingUser")> recording_user;
    field<long long, BOOST_METAPARSE_STRING("startRecordTimestamp")> start_record_timestamp;
    field<nuvik::ConferenceType, BOOST_METAPARSE_STRING("conferenceType")> conference_type;
    field<Metadata, BOOST_METAPARSE_STRING("metadata")> metadata;
    field<std::optional<Description>, BOOST_METAPARSE_STRING("description")> description;
    field<std::vector<Candidate>, BOOST_METAPARSE_STRING("candidates")> candidates;
    field<Vfs, BOOST_METAPARSE_STRING("vfs")> vfs;
    field<std::optional<Wasm>, BOOST_METAPARSE_STRING("wasm")> wasm;
    field<std::optional<nuvik::PeerConnectionState>, BOOST_METAPARSE_STRING("state")> state;
};

struct ParticipantUpdated {
    field<literal<BOOST_METAPARSE_STRING("ParticipantUpdated")>, BOOST_METAPARSE_STRING("type")>
        type;
    field<std::string, BOOST_METAPARSE_STRING("conference_id")> conference_id;
    field<std::string, BOOST_METAPARSE_STRING("user_id")> user_id;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalId")> external_id;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("veltoVoiceId")> velto_voice_id;
    field<zarvo::parla::participant_type, BOOST_METAPARSE_STRING("participantType")>
        participant_type;
    field<zarvo::parla::participant_status, BOOST_METAPARSE_STRING("status")> status;
    field<std::optional<bool>, BOOST_METAPARSE_STRING("master")> master;
    field<std::optional<bool>, BOOST_METAPARSE_STRING("answerReceived")> answer_received;
    field<std::optional<bool>, BOOST_METAPARSE_STRING("stunBinded")> stun_binded;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("dtlsHandshaked")> dtls_handshaked;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("packetInOut")> packet_in_out;
    field<std::string, BOOST_METAPARSE_STRING("name")> name;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("avatarUrl")> avatar_url;
    field<string_map, BOOST_METAPARSE_STRING("metadata")> metadata;
    field<bool, BOOST_METAPARSE_STRING("audio")> audio;
};

struct OfferCreated {
    field<literal<BOOST_METAPARSE_STRING("OfferCreated")>, BOOST_METAPARSE_STRING("type")> type;
    field<bool, BOOST_METAPARSE_STRING("master")> master;
    field<std::string, BOOST_METAPARSE_STRING("conference_id")> conference_id;
    field<std::string, BOOST_METAPARSE_STRING("user_id")> user_id;
    field<Description, BOOST_METAPARSE_STRING("description")> description;
    field<std::vector<Candidate>, BOOST_METAPARSE_STRING("candidates")> candidates;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("name")> name;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalId")> external_id;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("avatarUrl")> avatar_url;
    field<string_map, BOOST_METAPARSE_STRING("metadata")> metadata;
    field<std::optional<nuvik::PeerConnectionState>, BOOST_METAPARSE_STRING("state")> state;
};

struct InvitationReceivedEvent {
    struct Inviter {
        field<std::string, BOOST_METAPARSE_STRING("userId")> user_id;
        field<std::string, BOOST_METAPARSE_STRING("externalId")> external_id;
        field<std::optional<std::string>, BOOST_METAPARSE_STRING("nickName")> nick_name;
    };
    struct Conference {
        field<std::string, BOOST_METAPARSE_STRING("conferenceAlias")> conference_alias;
    };
    struct ConferenceInfo {
        field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conference_id;
        field<Conference, BOOST_METAPARSE_STRING("conference")> conference;
        field<std::string, BOOST_METAPARSE_STRING("conferenceType")> conference_type;
    };

    field<literal<BOOST_METAPARSE_STRING("InvitationReceivedEvent")>,
          BOOST_METAPARSE_STRING("type")>
        type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conference_id;
    field<Inviter, BOOST_METAPARSE_STRING("inviter")> inviter;
    field<std::optional<nuvik::secret<std::string>>, BOOST_METAPARSE_STRING("confToken")>
        conf_token;
    field<ConferenceInfo, BOOST_METAPARSE_STRING("conferenceInfo")> conference_info;
};

struct ErrorResponse {
    field<literal<BOOST_METAPARSE_STRING("ErrorResponse")>, BOOST_METAPARSE_STRING("type")> type;
    field<int, BOOST_METAPARSE_STRING("error_code")> error_code;
    field<std::string, BOOST_METAPARSE_STRING("error_reason")> error_reason;
    field<std::string, BOOST_METAPARSE_STRING("error_description")> error_description;
};

struct HmxsMetricEvent {
    field<literal<BOOST_METAPARSE_STRING("HmxsMetricEvent")>, BOOST_METAPARSE_STRING("type")> type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conference_id;
    field<std::optional<bool>, BOOST_METAPARSE_STRING("audio")> audio;
    field<double, BOOST_METAPARSE_STRING("value")> value;
    field<std::optional<unsigned long long>, BOOST_METAPARSE_STRING("bytes")> bytes;
    field<std::optional<nuvik::moveable_helper<boost::json::value>>, BOOST_METAPARSE_STRING("raw")>
        raw;
};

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
  "conferenceId":"c1","inviter":{"userId":"u2","externalId":"e2","nickName":"Dan"},
  "confToken":"eyJhbGciOiJIUzI1NiJ9.e30.sig","conferenceInfo":{"conferenceId":"c1",
  "conference":{"conferenceAlias":"a1"},"conferenceType":"STANDARD"}})";

inline const char* const error_reply_text =
    R"({"type":"ErrorResponse","error_code":89,"error_reason":"Unauthorized",
        "error_description":"Invalid token"})";

inline const char* const metric_text =
    R"({"type":"HmxsMetricEvent","conferenceId":"c1","audio":true,"value":0.75,
        "bytes":18446744073709551615,"raw":{"a":[1,2,{"b":null}]}})";

inline const char* const sample_texts[] = {join_reply_text, participant_push_text, offer_text,
                                           invitation_text, error_reply_text,      metric_text};

/// Reads one document with every sample record's top-level reader. Each read either delivers
/// its record or throws `zarvo::parla::json_exception`, which is counted; anything else escapes.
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
    return tally;
}

/// Parses `text` and reads it with every sample record. A text that does not parse throws
/// `zarvo::parla::json_exception` from the parser, the only other outcome allowed.
inline read_tally parse_and_read_with_every_sample(const std::string& text) {
    return read_with_every_sample(nuvik::json_parse(text));
}

}  // namespace parla_sample
