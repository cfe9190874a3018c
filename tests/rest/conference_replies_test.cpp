/*
 * Feeds JSON text to the readers of the conference replies and checks the two ways a problem shows
 * up. `read_quietly` returns the record together with its diagnostics, which are compared in full
 * and in order. `read_join` goes through `handle_response` as a 200 reply, where warnings leave
 * defaults in the record and an error ends in an exception. Cases built with `join_reply` start
 * from a reply without problems, so a message in their result comes from the change alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/messages/conference_replies.hpp"
#include "json/converter_test_support.hpp"
#include "json/log_capture.hpp"
#include "rest/rest_test_support.hpp"

namespace {

using namespace nuvik;
using parla_test::read_quietly;
using testing::ElementsAre;
using testing::IsEmpty;
using Messages = std::vector<std::string>;

/// A join reply that reads without any diagnostic.
const char* const clean_join_reply = R"({"type":"JoinConferenceResponse","conferenceId":"c1",
    "conferenceAlias":"weekly","quality":"HIGH","recordingStatus":"NOT_RECORDING",
    "startRecordTimestamp":0,"conferenceType":"STANDARD","metadata":{},
    "vfs":{"defaultMaxVideoForwarded":4}})";

/// The clean reply with the members of `patch` set (a null member is set to null) and the
/// members named in `removed` taken out.
std::string join_reply(const char* patch, std::vector<const char*> removed = {}) {
    boost::json::object reply = json_parse(clean_join_reply).as_object();
    const boost::json::value changes = json_parse(patch);
    for (const auto& member : changes.as_object()) {
        // Assignment replaces a whole top-level member and does not merge objects. A patch of
        // `{"vfs":{"defaultMaxVideoForwarded":1,"y":2}}` swaps out the entire `vfs` object, while
        // a patch with only `metadata` leaves `vfs` at 4.
        reply[member.key()] = member.value();
    }
    for (const char* key : removed) {
        // Removal comes after the patch, so a key named in both ends up absent.
        reply.erase(key);
    }
    return boost::json::serialize(reply);
}

TEST(ConferenceReplies, JoinReplyDiagnostics) {
    struct diagnostics_case {
        const char* name;
        std::string text;
        // Expected diagnostics in the order they are reported: `W` for a warning or `E` for an
        // error, then the member's path and the text. An empty list means that nothing may be
        // reported.
        Messages messages;
    };
    // A missing `type`, `conferenceType`, `quality` or `recordingStatus` is an error, while the
    // other five members named for the empty object only warn. `participants` and `description`
    // may be absent or null without a message, but once present their content is checked. `type`
    // and `quality` must match in letter case, and an integer must be written without fraction or
    // exponent, so `1e3` is refused although it equals 1000. Array positions in a path count from
    // 0, so `participants[1].status` belongs to the second participant.
    const std::vector<diagnostics_case> cases = {
        {"clean", clean_join_reply, {}},
        {"unknown keys at every level",
         join_reply(R"({"extra":1,"metadata":{"x":true},"vfs":{"defaultMaxVideoForwarded":1,"y":2},
                        "participants":[{"participantType":"USER","status":"LEFT","name":"n",
                        "conference_id":"c1","participant_id":"p1","z":[]}]})"),
         {}},
        {"empty object",
         "{}",
         {"W vfs: null field, expected object", "W metadata: null field, expected object",
          "E conferenceType: null field, expected string for enum ConferenceType",
          "W startRecordTimestamp: null field, expected integer",
          "E recordingStatus: null field, expected string for enum RecordingStatus",
          "E quality: null field, expected string for enum Quality",
          "W conferenceAlias: null field, expected string",
          "W conferenceId: null field, expected string",
          "E type: invalid field, expected string with value JoinConferenceResponse"}},
        {"only the required members",
         R"({"type":"JoinConferenceResponse","conferenceType":"DEMO","quality":"LOW",
             "recordingStatus":"RECORDING"})",
         {"W vfs: null field, expected object", "W metadata: null field, expected object",
          "W startRecordTimestamp: null field, expected integer",
          "W conferenceAlias: null field, expected string",
          "W conferenceId: null field, expected string"}},
        {"type in other letter case",
         join_reply(R"({"type":"joinConferenceResponse"})"),
         {"E type: invalid field, expected string with value JoinConferenceResponse"}},
        {"veltoVoice as a JSON boolean",
         join_reply(R"({"metadata":{"veltoVoice":true}})"),
         {"E metadata.veltoVoice: wrong field type, expected string for enum BooleanEnum"}},
        {"veltoVoice neither true nor false",
         join_reply(R"({"metadata":{"veltoVoice":"yes"}})"),
         {"E metadata.veltoVoice: wrong value for enum BooleanEnum"}},
        {"quality in lower case",
         join_reply(R"({"quality":"high"})"),
         {"E quality: wrong value for enum Quality"}},
        {"timestamp with a fraction",
         join_reply(R"({"startRecordTimestamp":1.5})"),
         {"E startRecordTimestamp: wrong field type, expected integer"}},
        {"timestamp with an exponent",
         join_reply(R"({"startRecordTimestamp":1e3})"),
         {"E startRecordTimestamp: wrong field type, expected integer"}},
        {"participants null", join_reply(R"({"participants":null})"), {}},
        {"participants as an object",
         join_reply(R"({"participants":{}})"),
         {"E participants: wrong field type, expected array"}},
        {"a participant without status",
         join_reply(R"({"participants":[
             {"participantType":"USER","status":"ON_AIR","name":"a","conference_id":"c1",
              "participant_id":"p1"},
             {"participantType":"USER","name":"b","conference_id":"c1","participant_id":"p2"}]})"),
         {"E participants[1].status: null field, expected string for enum ParticipantStatus"}},
        {"a participant whose metadata holds a number",
         join_reply(R"({"participants":[{"participantType":"USER","status":"ON_AIR","name":"a",
             "conference_id":"c1","participant_id":"p1","metadata":{"k":1}}]})"),
         {"E participants[0].metadata.k: wrong field type, expected string"}},
        {"a participant that is null",
         join_reply(R"({"participants":[null]})"),
         {"W participants[0]: null field, expected object"}},
        {"a participant that is a number",
         join_reply(R"({"participants":[1]})"),
         {"E participants[0]: wrong field type, expected object"}},
        {"description null", join_reply(R"({"description":null})"), {}},
        {"description without sdp",
         join_reply(R"({"description":{"type":"offer","oid":"1"}})"),
         {"W description.sdp: null field, expected string"}},
        {"a state outside its table",
         join_reply(R"({"state":"open"})"),
         {"E state: wrong value for enum PeerConnectionState"}},
        {"a wasm flag as text",
         join_reply(R"({"wasm":{"enabled":"true"}})"),
         {"E wasm.enabled: wrong field type, expected boolean"}},
    };
    for (const diagnostics_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole lists are compared, so an extra, missing or reordered message fails the case.
        EXPECT_EQ(read_quietly<JoinConferenceResponse>(c.text).messages, c.messages);
    }
}

// Reads `text` as the reply to a successful join call, so problems arrive as exceptions and log
// lines instead of a message list. The notifier lives until the record has been built.
JoinConferenceResponse read_join(const std::string& text) {
    parla_test::notifier_under_test under_test;
    return handle_response<JoinConferenceResponse>(
        response(text, 200, {}, "/v1/conferences/c1/join"), under_test.notifier());
}

// Reading goes on past the first error: the nine log lines are the five warnings and four errors
// that `{}` gives in the diagnostics table. The exception then carries the earliest error,
// `conferenceType`, which comes third, after the warnings for `vfs` and `metadata`. The missing
// `type` is reported last.
TEST(ConferenceReplies, EmptyJoinReplyFailsWithTheFirstErrorAfterLoggingEverything) {
    parla_test::log_capture log;
    const zarvo::parla::json_exception e =
        parla_test::thrown_json_exception([] { read_join("{}"); });
    EXPECT_EQ(e.message(), "null field, expected string for enum ConferenceType");
    // The exception keeps the path in `context()` apart from the text in `message()`, while a log
    // line joins both.
    EXPECT_EQ(e.context(), "conferenceType");
    EXPECT_EQ(log.lines().size(), 9U);
    EXPECT_EQ(log.lines().front(), "warning|JSON problem at vfs: null field, expected object");
}

TEST(ConferenceReplies, JoinReplyValues) {
    parla_test::log_capture quiet;
    // The four required members are enough. The five missing ones only warn, so a record still
    // comes back with empty strings, zeros and unset optionals.
    const JoinConferenceResponse minimal = read_join(
        R"({"type":"JoinConferenceResponse","conferenceType":"DEMO","quality":"LOW",
            "recordingStatus":"RECORDING"})");
    EXPECT_EQ(minimal.conferenceId, "");
    EXPECT_EQ(minimal.conferenceAlias, "");
    EXPECT_THAT(minimal.participants, IsEmpty());
    EXPECT_THAT(minimal.candidates, IsEmpty());
    EXPECT_FALSE(minimal.description.has_value());
    EXPECT_FALSE(minimal.metadata.veltoVoice.has_value());
    // `vfs` is absent as a whole, so its member keeps the default.
    EXPECT_EQ(minimal.vfs.defaultMaxVideoForwarded, 0);
    EXPECT_EQ(minimal.startRecordTimestamp, 0);
    EXPECT_EQ(minimal.conferenceType, ConferenceType::demo);
    EXPECT_EQ(minimal.quality, Quality::low);
    EXPECT_EQ(minimal.recordingStatus, RecordingStatus::recording);

    // The patch leaves `vfs` out, so the 4 checked at the end comes from the clean reply.
    const JoinConferenceResponse full = read_join(join_reply(R"({
        "metadata":{"veltoVoice":"true","spatialAudioStyle":"individual"},
        "startRecordTimestamp":1099511627776,
        "candidates":[{"mid":"0","mline_index":4294967301,"sdp":"candidate:1"}],
        "description":{"type":"offer","oid":"3","sdp":"v=0"},
        "participants":[{"participantType":"LISTENER","status":"CONNECTING","name":"Bob",
                         "conference_id":"c1","participant_id":"p2","externalId":"bob",
                         "metadata":{"team":"core"}}],
        "recordingUser":"u9","wasm":{"enabled":true},"state":"close"})"));
    EXPECT_EQ(full.metadata.veltoVoice, std::optional<BooleanEnum>(BooleanEnum::true_));
    EXPECT_EQ(full.metadata.spatialAudioStyle, std::optional<zarvo::parla::spatial_audio_style>(
                                                   zarvo::parla::spatial_audio_style::individual));
    // 1099511627776 is 2^40, so the value survives only if more than 32 bits are kept all the way.
    EXPECT_EQ(full.startRecordTimestamp, 1099511627776LL);
    ASSERT_EQ(full.candidates.size(), 1U);
    // 4294967301 is 2^32 + 5, and the record keeps the low 32 bits, which gives 5. The excess is
    // no error, as the read would have thrown.
    EXPECT_EQ(full.candidates[0].mline_index, 5);
    ASSERT_TRUE(full.description.has_value());
    EXPECT_EQ(full.description->sdp, "v=0");
    ASSERT_EQ(full.participants.size(), 1U);
    EXPECT_EQ(full.participants[0].participantType, zarvo::parla::participant_type::listener);
    EXPECT_EQ(full.participants[0].status, zarvo::parla::participant_status::connecting);
    EXPECT_EQ(full.participants[0].metadata.at("team"), "core");
    EXPECT_EQ(full.recordingUser, std::optional<std::string>("u9"));
    EXPECT_TRUE(full.wasm->enabled);
    EXPECT_EQ(full.state, std::optional<PeerConnectionState>(PeerConnectionState::close));
    EXPECT_EQ(full.vfs.defaultMaxVideoForwarded, 4);
}

TEST(ConferenceReplies, MediaAndInvitationReplies) {
    // This reply has no required member and no `type` check, so `{}` reads without a message.
    EXPECT_THAT(read_quietly<StartStopMediaResponse>("{}").messages, IsEmpty());
    const StartStopMediaResponse empty = read_quietly<StartStopMediaResponse>("{}").record;
    EXPECT_FALSE(empty.user_id.has_value());
    EXPECT_FALSE(empty.description.has_value());
    EXPECT_FALSE(empty.state.has_value());

    const auto media = read_quietly<StartStopMediaResponse>(
        R"({"user_id":"u1","description":{"type":"offer","oid":"2","sdp":"v=0"},
            "state":"default","other":{}})");
    EXPECT_THAT(media.messages, IsEmpty());
    EXPECT_EQ(media.record.description->oid, "2");
    EXPECT_EQ(media.record.state,
              std::optional<PeerConnectionState>(PeerConnectionState::default_));

    // Here `type` is required and `pinCode` is not: leaving out `pinCode` is silent, but giving it
    // the wrong JSON type is an error.
    EXPECT_THAT(read_quietly<ReserveSlotResponse>(R"({"type":"ReserveSlotResponse"})").messages,
                IsEmpty());
    EXPECT_THAT(
        read_quietly<ReserveSlotResponse>(R"({"pinCode":"1"})").messages,
        ElementsAre("E type: invalid field, expected string with value ReserveSlotResponse"));
    EXPECT_THAT(
        read_quietly<ReserveSlotResponse>(R"({"type":"ReserveSlotResponse","pinCode":1})").messages,
        ElementsAre("E pinCode: wrong field type, expected string"));
}

TEST(ConferenceReplies, AJsonArrayFailsBeforeAnyMemberIsRead) {
    parla_test::log_capture log;
    // A root that is not an object is refused with `std::invalid_argument`, not with the
    // `json_exception` used for member errors, so a caller has to expect both.
    EXPECT_THROW(read_join("[{}]"), std::invalid_argument);
    // The empty log shows that the root is checked before the members: an empty object would have
    // logged nine lines.
    EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
