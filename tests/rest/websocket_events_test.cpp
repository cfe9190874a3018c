/*
 * Passes pushed websocket texts to handle_websocket_message and checks the returned outcome, the
 * log lines and the record that reaches the notifier's handlers. A push_recorder subscribes to the
 * record types and turns each event back into JSON, and check_pushes compares that JSON with what
 * a table row expects. The tables cover delivered messages, defaults for absent members, and
 * messages that fail, are unknown or are dropped. The last test sends the type texts through a
 * single recorder to show that no two of them share a record type.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "internal/nuvik/rest/websocket_events.hpp"
#include "json/log_capture.hpp"
#include "rest/rest_test_support.hpp"
#include "support/push_texts.hpp"

namespace {

using namespace nuvik;
namespace push_texts = parla_test::push_texts;
using outcome = websocket_message_outcome;
using Lines = std::vector<std::string>;

/// The internal notifier with a handler for every pushed record type, each keeping the record's
/// type and the record written back as JSON, so a row can compare the whole record.
class push_recorder : public parla_test::notifier_under_test {
public:
    // A record type missing from this list would have no handler here, so its rows would find
    // nothing recorded and stop at the size check in check_pushes. Add new pushed types here as
    // well as to the tables. The handlers capture this, so a recorder must stay at its address
    // while they are registered.
    push_recorder() {
        record<OfferCreated, ParticipantUpdated, ParticipantAdded, ConferenceStatusNotification,
               HmxsMetricEvent, VideoForwadedChanged, ActiveSpeakerChange, ConferenceDestroyedPush,
               ConferenceMessageReceived, OwnParticipantSwitched, InvitationReceivedEvent,
               ActiveParticipantsEvent, ConferenceCreatedNotification, ConferenceEndedNotification,
               ParticipantJoinedNotification, ParticipantLeftNotification>();
    }

    // Grows in step with records: one delivery adds one entry to each, so the same index in both
    // describes the same event.
    std::vector<std::type_index> types;
    std::vector<boost::json::value> records;

private:
    // The fold over the comma operator registers one handler per type, in the order listed. Each
    // handler is a separate lambda with its own Records, which is how it knows the type to note
    // down.
    template <class... Records>
    void record() {
        (ids_.push_back(notifier().add_handler<Records>([this](const Records& r) {
            types.emplace_back(typeid(Records));
            // Converted during the call, because the handler has only a reference to the event.
            // The converter writes secrets in the clear, so tokens can be compared like other
            // members.
            records.push_back(parla_test::written(r));
        })),
         ...);
    }

    // Declared last, so the ids are destroyed before the vectors the handlers write to, and before
    // the notifier in the base class.
    std::vector<std::unique_ptr<nuvik::notifier_handler_id_t>> ids_;
};

// One message and everything it should cause. The type column decides how far the row is checked:
// when it is empty, no handler may have run and the record column is not looked at.
struct push_case {
    const char* name;
    std::string text;
    outcome expected;
    std::optional<std::type_index> type;
    /// The record as written back; empty for "the text itself, without its key "extra"".
    std::string record;
    // Complete lines in order, each starting with its level and a bar. An empty list means the
    // message must be handled without logging.
    Lines log;
};

// Returns an optional so that a row can hold either a record type or nothing in the same column.
template <class Record>
std::optional<std::type_index> type_of() {
    return std::type_index(typeid(Record));
}

// For rows whose message must not reach a handler, whether it failed, was unknown or was dropped.
const std::optional<std::type_index> nothing;

// Returns void because ASSERT_EQ leaves the function with a plain return. A wrong number of events
// thus skips the remaining rows of the table, while the EXPECT checks let them go on.
void check_pushes(const std::vector<push_case>& cases) {
    for (const push_case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so the counts below cover this message alone.
        push_recorder notifier;
        Lines log;
        {
            // The capture lives only for the call under test. Its lines are copied out before the
            // scope closes, since the comparison comes later.
            parla_test::log_capture capture;
            EXPECT_EQ(handle_websocket_message(c.text, notifier.notifier()), c.expected);
            log = capture.lines();
        }
        EXPECT_EQ(log, c.log);
        // Outcome and log are already checked at this point. The lines below dereference the type,
        // so a row without one has to stop here.
        if (!c.type) {
            EXPECT_TRUE(notifier.types.empty());
            continue;
        }
        // Exactly one event is required. A message delivered to two handlers would fail here, and
        // the indexing below relies on the size.
        ASSERT_EQ(notifier.types.size(), 1U);
        EXPECT_EQ(notifier.types[0], *c.type);
        // With a blank record column the message must survive the round trip unchanged. Rows spell
        // out a record where reading alters something, such as a default filled in or a number in
        // another form.
        boost::json::value expected = json_parse(c.record.empty() ? c.text : c.record);
        // Removes the key at the top level only, and does nothing when it is absent. An unknown
        // member in a message is therefore expected to vanish from the record.
        expected.as_object().erase("extra");
        // Equality of boost::json objects ignores member order but not the kind of number: an
        // integer 3 differs from the double 3.0.
        EXPECT_EQ(notifier.records[0], expected) << boost::json::serialize(notifier.records[0]);
    }
}

// The metric row sends an integer where a floating point number is expected. It is delivered with
// a warning, and its record must hold 3.0, since an integer 3 would not compare equal. The type
// text and the record name can differ: "VideoForwardedChanged" arrives as VideoForwadedChanged,
// and "ActiveSpeakerChangeEvent" as ActiveSpeakerChange.
TEST(WebsocketEvents, EveryDeliveredType) {
    check_pushes({
        {"OfferCreated",
         push_texts::offer_created,
         outcome::delivered,
         type_of<OfferCreated>(),
         "",
         {}},
        {"ParticipantUpdated",
         push_texts::participant_updated,
         outcome::delivered,
         type_of<ParticipantUpdated>(),
         "",
         {}},
        {"ParticipantAdded",
         push_texts::participant_added,
         outcome::delivered,
         type_of<ParticipantAdded>(),
         "",
         {}},
        {"ConferenceStatusNotification",
         push_texts::conference_status,
         outcome::delivered,
         type_of<ConferenceStatusNotification>(),
         R"({"type":"ConferenceStatusNotification","confId":"c1","confAlias":"weekly",
             "live":true,"startTimestamp":1,
             "participants":[{"userId":"u1","externalId":"e1","externalName":"Eve",
                              "externalPhotoUrl":"https://p","participantStatus":"LEFT",
                              "participantType":"USER"},{"userId":"u2"}]})",
         {}},
        {"HmxsMetricEvent, an integer value",
         push_texts::hmxs_metric,
         outcome::delivered,
         type_of<HmxsMetricEvent>(),
         R"({"type":"HmxsMetricEvent","conferenceId":"c1","conference_alias":"weekly",
             "userId":"u1","veltoVoiceId":"v1","participantType":"anything","name":"n",
             "description":"mos","avatarUrl":"https://a","audio":true,"value":3.0})",
         {"warning|JSON problem at value: wrong field type, expected floating point number"}},
        {"VideoForwardedChanged",
         push_texts::video_forwarded_changed,
         outcome::delivered,
         type_of<VideoForwadedChanged>(),
         "",
         {}},
        {"ActiveSpeakerChangeEvent",
         push_texts::active_speaker_change,
         outcome::delivered,
         type_of<ActiveSpeakerChange>(),
         "",
         {}},
        {"ConferenceDestroyedPush",
         push_texts::conference_destroyed,
         outcome::delivered,
         type_of<ConferenceDestroyedPush>(),
         "",
         {}},
        {"ConferenceMessageReceived",
         push_texts::conference_message,
         outcome::delivered,
         type_of<ConferenceMessageReceived>(),
         "",
         {}},
        {"OwnParticipantSwitched",
         push_texts::own_participant_switched,
         outcome::delivered,
         type_of<OwnParticipantSwitched>(),
         "",
         {}},
        {"InvitationReceivedEvent",
         push_texts::invitation,
         outcome::delivered,
         type_of<InvitationReceivedEvent>(),
         "",
         {}},
        {"ActiveParticipantsEvent",
         push_texts::active_participants,
         outcome::delivered,
         type_of<ActiveParticipantsEvent>(),
         "",
         {}},
        {"ConferenceCreatedNotification",
         push_texts::conference_created,
         outcome::delivered,
         type_of<ConferenceCreatedNotification>(),
         "",
         {}},
        {"ConferenceEndedNotification",
         push_texts::conference_ended,
         outcome::delivered,
         type_of<ConferenceEndedNotification>(),
         "",
         {}},
        {"ParticipantJoinedNotification",
         push_texts::participant_joined,
         outcome::delivered,
         type_of<ParticipantJoinedNotification>(),
         "",
         {}},
        {"ParticipantLeftNotification",
         push_texts::participant_left,
         outcome::delivered,
         type_of<ParticipantLeftNotification>(),
         "",
         {}},
    });
}

// Missing members do not stop delivery here. Strings become "" and booleans false, each with a
// warning, and a null list item becomes a default record: [null] gives one participant with an
// empty userId and a warning at participants[0]. A missing inviter costs one warning, not one for
// each member inside it. Optional members, such as confToken or the participants of
// ConferenceStatusNotification, stay out of the written record and log nothing.
TEST(WebsocketEvents, DefaultsOfMissingMembers) {
    check_pushes({
        {"ParticipantUpdated without a name",
         R"({"type":"ParticipantUpdated","participantType":"USER","status":"ON_AIR"})",
         outcome::delivered,
         type_of<ParticipantUpdated>(),
         R"({"type":"ParticipantUpdated","conference_id":"","user_id":"",
             "participantType":"USER","status":"ON_AIR","name":"","audio":false})",
         {"warning|JSON problem at audio: null field, expected boolean",
          "warning|JSON problem at name: null field, expected string",
          "warning|JSON problem at user_id: null field, expected string",
          "warning|JSON problem at conference_id: null field, expected string"}},
        {"participants null, one null participant",
         R"({"type":"ActiveParticipantsEvent","thirdPartyId":"tp",
             "conference":{"confId":"c1","confAlias":"a"},"participantCount":1,
             "participants":[null]})",
         outcome::delivered,
         type_of<ActiveParticipantsEvent>(),
         R"({"type":"ActiveParticipantsEvent","thirdPartyId":"tp",
             "conference":{"confId":"c1","confAlias":"a"},"participantCount":1,
             "participants":[{"userId":""}]})",
         {"warning|JSON problem at participants[0]: null field, expected object"}},
        {"ConferenceStatusNotification, participants null",
         R"({"type":"ConferenceStatusNotification","confAlias":"a","live":false,
             "startTimestamp":0,"participants":null})",
         outcome::delivered,
         type_of<ConferenceStatusNotification>(),
         R"({"type":"ConferenceStatusNotification","confAlias":"a","live":false,
             "startTimestamp":0})",
         {}},
        {"an invitation without inviter or token",
         R"({"type":"InvitationReceivedEvent","conferenceId":"c1","confAlias":"a","userId":"u1",
             "externalId":"e1","conferenceInfo":{"conferenceId":"c1",
             "conference":{"conferenceAlias":"a"},"ownerProfile":{},"conferenceType":"x"}})",
         outcome::delivered,
         type_of<InvitationReceivedEvent>(),
         R"({"type":"InvitationReceivedEvent","conferenceId":"c1","confAlias":"a","userId":"u1",
             "externalId":"e1","inviter":{"userId":"","externalId":""},
             "conferenceInfo":{"conferenceId":"c1","conference":{"conferenceAlias":"a"},
             "ownerProfile":{},"conferenceType":"x"}})",
         {"warning|JSON problem at inviter: null field, expected object"}},
        {"a null metadata value",
         R"({"type":"OfferCreated","master":false,"conference_id":"c1","user_id":"u1",
             "description":{"type":"offer","oid":"1","sdp":"v=0"},"metadata":{"a":null}})",
         outcome::delivered,
         type_of<OfferCreated>(),
         R"({"type":"OfferCreated","master":false,"conference_id":"c1","user_id":"u1",
             "description":{"type":"offer","oid":"1","sdp":"v=0"},"metadata":{"a":""}})",
         {"warning|JSON problem at metadata.a: null field, expected string"}},
    });
}

// The closing line of a failed message, which repeats the received text character for character.
// Rows whose text must be withheld write the line out by hand instead, without the event data
// part.
std::string failure_line(const std::string& what, const std::string& text) {
    return "error|Websocket message deserialization error: " + what + ", event data: " + text;
}

// The three outcomes differ in their log. A failed message ends with one deserialization line,
// after a line for each member problem. An unknown type gives a single warning showing the type as
// JSON, so "offerCreated" keeps its quotes and 7 has none. A dropped type logs nothing.
TEST(WebsocketEvents, BrokenAndUnknownMessages) {
    const std::string& no_type = push_texts::no_type;
    const std::string& array = push_texts::array;
    const std::string& not_json = push_texts::not_json;
    // Leaves out status. An enum has no default to fall back on, so its absence is an error, where
    // a missing string would only be a warning.
    const std::string no_status =
        R"({"type":"ParticipantUpdated","participantType":"USER","name":"n","conference_id":"c","user_id":"u","audio":true})";
    // Has no status and also a participantType in the wrong letter case. Status is read first and
    // so supplies the text of the closing line, yet the second problem is still logged, which
    // shows that reading goes on after an error.
    const std::string two_errors =
        R"({"type":"ParticipantUpdated","participantType":"user","name":"n","conference_id":"c","user_id":"u","audio":true})";
    // An integer member does not accept 1.5, although a floating point member accepts an integer
    // with a warning.
    const std::string fraction =
        R"({"type":"ConferenceStatusNotification","confAlias":"a","live":true,"startTimestamp":1.5})";
    // An object in place of the list is an error, while null for the same member is accepted
    // silently.
    const std::string participants_object =
        R"({"type":"ConferenceStatusNotification","confAlias":"a","live":true,"startTimestamp":1,"participants":{}})";
    // The faulty member is the token itself. The log may name confToken and the expected type, but
    // the closing line must leave out the event data.
    const std::string numeric_token =
        R"({"type":"InvitationReceivedEvent","conferenceId":"c1","confAlias":"a","userId":"u","externalId":"e","inviter":{"userId":"u2","externalId":"e2"},"confToken":5,"conferenceInfo":{"conferenceId":"c1","conference":{"conferenceAlias":"a"},"ownerProfile":{},"conferenceType":"x"}})";
    // The failure comes from message being 7. The word confToken appears only as the value of
    // note, so the row shows that its presence anywhere in the text is enough to withhold the
    // event data.
    const std::string token_in_message =
        R"({"type":"ConferenceMessageReceived","conference_id":"c1","user_id":"u1","message":7,"note":"confToken"})";
    // Fails on master, not on the description, yet the closing line must still omit the event data
    // because the SDP holds an ice-pwd line. In the raw string the \r\n stay as JSON escapes,
    // which the parser turns into line breaks.
    const std::string offer_with_password =
        R"({"type":"OfferCreated","master":"yes","conference_id":"c1","user_id":"u1","description":{"type":"offer","oid":"1","sdp":"v=0\r\na=ice-pwd:s3cr3tpassw0rd\r\n"}})";

    check_pushes({
        {"no type", no_type, outcome::failed, nothing, "", {failure_line("out of range", no_type)}},
        {"an array", array, outcome::failed, nothing, "", {failure_line("not an object", array)}},
        {"not JSON",
         not_json,
         outcome::failed,
         nothing,
         "",
         {failure_line("JSON parse failed: incomplete JSON", not_json)}},
        {"a number as type",
         push_texts::numeric_type,
         outcome::unknown,
         nothing,
         "",
         {"warning|Unknown websocket event: 7"}},
        {"a type in other letter case",
         push_texts::other_letter_case,
         outcome::unknown,
         nothing,
         "",
         {R"(warning|Unknown websocket event: "offerCreated")"}},
        {"the record's spelling of VideoForwardedChanged",
         R"({"type":"VideoForwadedChanged","conferenceId":"c1"})",
         outcome::unknown,
         nothing,
         "",
         {R"(warning|Unknown websocket event: "VideoForwadedChanged")"}},
        {"RenegociationEnded", push_texts::renegotiation_ended, outcome::dropped, nothing, "", {}},
        {"ConferenceStats", push_texts::conference_stats, outcome::dropped, nothing, "", {}},
        {"ParticipantUpdated without status",
         no_status,
         outcome::failed,
         nothing,
         "",
         {"error|JSON problem at status: null field, expected string for enum ParticipantStatus",
          failure_line("status: null field, expected string for enum ParticipantStatus",
                       no_status)}},
        {"two errors, reported in reading order",
         two_errors,
         outcome::failed,
         nothing,
         "",
         {"error|JSON problem at status: null field, expected string for enum ParticipantStatus",
          "error|JSON problem at participantType: wrong value for enum ParticipantType",
          failure_line("status: null field, expected string for enum ParticipantStatus",
                       two_errors)}},
        {"a timestamp with a fraction",
         fraction,
         outcome::failed,
         nothing,
         "",
         {"error|JSON problem at startTimestamp: wrong field type, expected integer",
          failure_line("startTimestamp: wrong field type, expected integer", fraction)}},
        {"participants as an object",
         participants_object,
         outcome::failed,
         nothing,
         "",
         {"error|JSON problem at participants: wrong field type, expected array",
          failure_line("participants: wrong field type, expected array", participants_object)}},
        {"a numeric conference token is not written out",
         numeric_token,
         outcome::failed,
         nothing,
         "",
         {"error|JSON problem at confToken: wrong field type, expected string",
          "error|Websocket message deserialization error: confToken: wrong field type, expected "
          "string"}},
        {"any text holding confToken is not written out",
         token_in_message,
         outcome::failed,
         nothing,
         "",
         {"error|JSON problem at message: wrong field type, expected string",
          "error|Websocket message deserialization error: message: wrong field type, expected "
          "string"}},
        {"an offer's ICE password is not written out",
         offer_with_password,
         outcome::failed,
         nothing,
         "",
         {"error|JSON problem at master: wrong field type, expected boolean",
          "error|Websocket message deserialization error: master: wrong field type, expected "
          "boolean"}},
    });
}

// Guards the mapping from type text to record type. Two texts leading to the same record would
// pass the outcome check but be caught by the count of distinct types at the end.
TEST(WebsocketEvents, EachTypeTextHasARecordOfItsOwn) {
    const std::vector<std::string> texts = {"OfferCreated",
                                            "ParticipantUpdated",
                                            "ParticipantAdded",
                                            "ConferenceStatusNotification",
                                            "HmxsMetricEvent",
                                            "VideoForwardedChanged",
                                            "ActiveSpeakerChangeEvent",
                                            "ConferenceDestroyedPush",
                                            "ConferenceMessageReceived",
                                            "OwnParticipantSwitched",
                                            "InvitationReceivedEvent",
                                            "ActiveParticipantsEvent",
                                            "ConferenceCreatedNotification",
                                            "ConferenceEndedNotification",
                                            "ParticipantJoinedNotification",
                                            "ParticipantLeftNotification"};
    // Shared by the whole loop, unlike in check_pushes, so the records pile up in sending order
    // and can be matched to texts by index.
    push_recorder notifier;
    // The short messages below lack most members and cause warnings that do not matter here. They
    // are captured but not compared.
    parla_test::log_capture quiet;
    for (const std::string& type : texts) {
        // The two enum values are supplied because ParticipantUpdated cannot be read without them.
        // The same body serves the other types, which must be delivered with it too.
        const std::string text =
            R"({"type":")" + type + R"(","participantType":"USER","status":"LEFT"})";
        EXPECT_EQ(handle_websocket_message(text, notifier.notifier()), outcome::delivered) << type;
    }
    // Fatal, because the loop below indexes records by the position in texts.
    ASSERT_EQ(notifier.records.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(notifier.records[i].at("type"), boost::json::value(texts[i]));
    }
    // A set keeps one entry per record type, so sixteen texts must leave sixteen entries. If two
    // texts shared a record, fifteen would remain.
    const std::set<std::type_index> distinct(notifier.types.begin(), notifier.types.end());
    EXPECT_EQ(distinct.size(), texts.size());
}

}  // namespace
