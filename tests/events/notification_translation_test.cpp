/*
 * Checks how notifications from the service become the public records an application receives, and
 * how its subscriptions become a request. In the first part a JSON push goes through
 * handle_websocket_message into a notifier whose handlers translate it; the describe overloads
 * write the resulting record out as JSON, and the test compares that with the record its row
 * expects. The second part translates lists of subscriptions, checks order, duplicates and moves,
 * and then lets the session builder write the request, where an enum value out of range fails.
 */
#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/nuvik/rest/websocket_events.hpp"
#include "json/converter_test_support.hpp"
#include "public/nuvik/notification_translation.hpp"
#include "rest/rest_test_support.hpp"

namespace {

using namespace zarvo::parla;
namespace json = boost::json;

// The public records written out whole, absent optionals as null, so that a row compares every
// field and a value that must not pass can be looked for in the text.

json::value describe(const std::optional<std::string>& text) {
    // Keeps an absent string apart from an empty one: no value gives null, while a present but
    // empty string gives "".
    return text ? json::value(*text) : json::value(nullptr);
}

// Writes the enumerator's number, so the rows compare types and statuses by value: LISTENER is
// expected as type 1 and SPEAKER as 2, ON_AIR as status 2 and LEFT as 5. Renumbering the enums
// would fail those rows.
template <class Enum>
json::value describe(const std::optional<Enum>& value) {
    return value ? json::value(static_cast<int>(*value)) : json::value(nullptr);
}

// Needed beside the template above, which would also accept an optional bool and write true as 1.
// A plain function wins over a template that fits equally well.
json::value describe(const std::optional<bool>& flag) {
    return flag ? json::value(*flag) : json::value(nullptr);
}

// The word struct is required here: participant_info also has a member called info, which hides
// the nested type of the same name.
json::value describe(const struct participant_info::info& info) {
    // Boost.JSON makes an object of a brace list whose elements are all pairs starting with a
    // string; the overloads below rely on the same rule.
    return {{"name", describe(info.name)},
            {"external_id", describe(info.external_id)},
            {"avatar_url", describe(info.avatar_url)}};
}

// The info object is expected even when the push carries no details, with null in its three
// fields, so a row has to spell it out for each participant.
json::value describe(const participant_info& p) {
    return {{"user_id", p.user_id},
            {"type", describe(p.type)},
            {"status", describe(p.status)},
            {"info", describe(p.info)},
            {"is_sending_audio", describe(p.is_sending_audio)},
            {"audible_locally", describe(p.audible_locally)}};
}

// Nothing is sorted or merged, so the sent order and repeated participants stay visible: u2, u1,
// u2 gives three elements.
json::value describe(const std::vector<participant_info>& participants) {
    json::array all;
    for (const participant_info& p : participants) {
        all.push_back(describe(p));
    }
    return all;
}

// The id can be absent, the alias cannot. The rows depend on the difference: a status notification
// without an id is expected to give null, while joined and ended ones give an empty string.
json::value describe(const subscription_events::conference& c) {
    return {{"id", describe(c.id)}, {"alias", c.alias}};
}

// The ids are appended as they come, so b, a, b and an empty id stay four elements.
json::value describe(const active_speaker_change& e) {
    json::array speakers;
    for (const std::string& id : e.active_speakers) {
        speakers.push_back(json::value(id));
    }
    return {{"conference_id", e.conference_id}, {"active_speakers", speakers}};
}

// A message without sender details still has a sender_info object, with null in each of its
// fields.
json::value describe(const conference_message_received& e) {
    return {{"conference_id", e.conference_id},
            {"user_id", e.user_id},
            {"sender_info", describe(e.sender_info)},
            {"message", e.message}};
}

// An invitation's external id is expected as "" when the inviter sent none or there is no inviter
// at all, while the name and avatar are null in both cases.
json::value describe(const conference_invitation_received& e) {
    return {{"conference_id", e.conference_id},
            {"conference_alias", e.conference_alias},
            {"sender_info", describe(e.sender_info)}};
}

json::value describe(const subscription_events::participant_joined& e) {
    return {{"conference", describe(e.conference)}, {"participant", describe(e.participant)}};
}

json::value describe(const subscription_events::participant_left& e) {
    return {{"conference", describe(e.conference)}, {"participant", describe(e.participant)}};
}

// The count is written from its own field and not from the list's size, because the two may
// differ: one row sends a count of 5 with three participants and expects both unchanged.
json::value describe(const subscription_events::active_participants& e) {
    return {{"conference", describe(e.conference)},
            {"participant_count", e.participant_count},
            {"participants", describe(e.participants)}};
}

// A push without a participants key is expected to give an empty array here, not null.
json::value describe(const subscription_events::conference_status& e) {
    return {{"conference", describe(e.conference)},
            {"live", e.live},
            {"start_timestamp", e.start_timestamp},
            {"participants", describe(e.participants)}};
}

json::value describe(const subscription_events::conference_created& e) {
    return {{"conference", describe(e.conference)}};
}

json::value describe(const subscription_events::conference_ended& e) {
    return {{"conference", describe(e.conference)}};
}

/// An internal notifier whose handlers translate each of the nine notifications, as the
/// library's own handlers do, and keep the public record written out.
class translating_notifier : public parla_test::notifier_under_test {
public:
    // A notification type missing from this list would have no handler here, so its push would
    // leave records empty and fail the size check in the test.
    translating_notifier() {
        translate_each<nuvik::ActiveSpeakerChange, nuvik::ConferenceMessageReceived,
                       nuvik::InvitationReceivedEvent, nuvik::ParticipantJoinedNotification,
                       nuvik::ParticipantLeftNotification, nuvik::ActiveParticipantsEvent,
                       nuvik::ConferenceStatusNotification, nuvik::ConferenceCreatedNotification,
                       nuvik::ConferenceEndedNotification>();
    }

    // Gains one entry for each notification translated, in the order of delivery.
    std::vector<json::value> records;

private:
    // The fold over the comma operator adds one handler for each type, from left to right.
    // Overload resolution picks translate and describe for the type, so a new notification needs
    // both. The handlers capture this, so the object must stay where it was built.
    template <class... Notifications>
    void translate_each() {
        (ids_.push_back(notifier().add_handler<Notifications>(
             [this](const Notifications& n) { records.push_back(describe(translate(n))); })),
         ...);
    }

    // Each id returned by add_handler is owned here and kept for as long as this object lives.
    std::vector<std::unique_ptr<nuvik::notifier_handler_id_t>> ids_;
};

// One row: the label shown on a failure, the message text as it arrives, and the public record
// expected from it, also as JSON text.
struct translation_case {
    const char* name;
    std::string push;
    std::string record;
};

// Every value that must not reach the application contains "hidden".
const translation_case translation_cases[] = {
    {"active speakers keep the service's order, duplicates and empty ids",
     R"({"type":"ActiveSpeakerChangeEvent","conferenceId":"c1","activeSpeakers":["b","a","b",""]})",
     R"({"conference_id":"c1","active_speakers":["b","a","b",""]})"},
    {"no active speakers",
     R"({"type":"ActiveSpeakerChangeEvent","conferenceId":"c1","activeSpeakers":[]})",
     R"({"conference_id":"c1","active_speakers":[]})"},
    {"a message with its sender's details; its own type does not pass",
     R"({"type":"ConferenceMessageReceived","conference_id":"c1","user_id":"u1",
         "externalId":"ext-1","name":"Alice","avatarUrl":"https://a/1.png",
         "message_type":"hidden-type","message":"hello"})",
     R"({"conference_id":"c1","user_id":"u1","message":"hello",
         "sender_info":{"name":"Alice","external_id":"ext-1","avatar_url":"https://a/1.png"}})"},
    {"a message without a type or sender details",
     R"({"type":"ConferenceMessageReceived","conference_id":"c1","user_id":"u1","message":""})",
     R"({"conference_id":"c1","user_id":"u1","message":"",
         "sender_info":{"name":null,"external_id":null,"avatar_url":null}})"},
    {"an invitation passes the conference and the inviter's name, external id and avatar",
     R"({"type":"InvitationReceivedEvent","conferenceId":"c1","confAlias":"weekly",
         "userId":"hidden-own-user","externalId":"hidden-own-external",
         "externalName":"hidden-own-name","externalAvatarUrl":"hidden-own-avatar",
         "inviter":{"userId":"hidden-inviter-user","externalId":"ext-inviter",
                    "nickName":"Bob","externalAvatarUrl":"https://a/bob.png"},
         "confToken":"hidden-token",
         "conferenceInfo":{"conferenceId":"hidden-info-id",
                           "conference":{"conferenceAlias":"hidden-info-alias"},
                           "ownerProfile":{"nickName":"hidden-owner"},
                           "conferenceType":"hidden-conference-type"}})",
     R"({"conference_id":"c1","conference_alias":"weekly",
         "sender_info":{"name":"Bob","external_id":"ext-inviter",
                        "avatar_url":"https://a/bob.png"}})"},
    {"an inviter without a nickname or external id still has an external id",
     R"({"type":"InvitationReceivedEvent","conferenceId":"c1","confAlias":"weekly",
         "inviter":{"userId":"hidden-inviter-user"}})",
     R"({"conference_id":"c1","conference_alias":"weekly",
         "sender_info":{"name":null,"external_id":"","avatar_url":null}})"},
    {"an invitation without an inviter",
     R"({"type":"InvitationReceivedEvent","conferenceId":"c1","confAlias":"weekly"})",
     R"({"conference_id":"c1","conference_alias":"weekly",
         "sender_info":{"name":null,"external_id":"","avatar_url":null}})"},
    {"a participant joined a conference without an id; name and avatar from the external keys",
     R"({"type":"ParticipantJoinedNotification","conference":{"confAlias":"weekly"},
         "participant":{"userId":"u1","externalId":"ext-1","externalName":"",
                        "externalPhotoUrl":"https://a/1.png"}})",
     R"({"conference":{"id":"","alias":"weekly"},
         "participant":{"user_id":"u1","type":null,"status":null,
                        "info":{"name":"","external_id":"ext-1","avatar_url":"https://a/1.png"},
                        "is_sending_audio":null,"audible_locally":null}})"},
    {"a participant left, with a type and a status",
     R"({"type":"ParticipantLeftNotification","conference":{"confId":"c1","confAlias":"weekly"},
         "participant":{"userId":"u1","participantType":"LISTENER","participantStatus":"ON_AIR"}})",
     R"({"conference":{"id":"c1","alias":"weekly"},
         "participant":{"user_id":"u1","type":1,"status":2,
                        "info":{"name":null,"external_id":null,"avatar_url":null},
                        "is_sending_audio":null,"audible_locally":null}})"},
    {"active participants: the count as sent, the list in order with duplicates",
     R"({"type":"ActiveParticipantsEvent","thirdPartyId":"hidden-third-party",
         "conference":{"confId":"c1","confAlias":"weekly"},"participantCount":5,
         "participants":[{"userId":"u2","participantType":"SPEAKER"},
                         {"userId":"u1"},{"userId":"u2","participantType":"SPEAKER"}]})",
     R"({"conference":{"id":"c1","alias":"weekly"},"participant_count":5,
         "participants":[
           {"user_id":"u2","type":2,"status":null,
            "info":{"name":null,"external_id":null,"avatar_url":null},
            "is_sending_audio":null,"audible_locally":null},
           {"user_id":"u1","type":null,"status":null,
            "info":{"name":null,"external_id":null,"avatar_url":null},
            "is_sending_audio":null,"audible_locally":null},
           {"user_id":"u2","type":2,"status":null,
            "info":{"name":null,"external_id":null,"avatar_url":null},
            "is_sending_audio":null,"audible_locally":null}]})"},
    {"active participants without participants",
     R"({"type":"ActiveParticipantsEvent","thirdPartyId":"hidden-third-party",
         "conference":{"confId":"c1","confAlias":"weekly"},"participantCount":0,
         "participants":[]})",
     R"({"conference":{"id":"c1","alias":"weekly"},"participant_count":0,"participants":[]})"},
    {"a conference status with an id",
     R"({"type":"ConferenceStatusNotification","confId":"c1","confAlias":"weekly","live":true,
         "startTimestamp":1700000000,
         "participants":[{"userId":"u1","participantStatus":"LEFT"},{"userId":"u0"}]})",
     R"({"conference":{"id":"c1","alias":"weekly"},"live":true,"start_timestamp":1700000000,
         "participants":[
           {"user_id":"u1","type":null,"status":5,
            "info":{"name":null,"external_id":null,"avatar_url":null},
            "is_sending_audio":null,"audible_locally":null},
           {"user_id":"u0","type":null,"status":null,
            "info":{"name":null,"external_id":null,"avatar_url":null},
            "is_sending_audio":null,"audible_locally":null}]})"},
    {"a conference status without an id has none",
     R"({"type":"ConferenceStatusNotification","confAlias":"weekly","live":false,
         "startTimestamp":0})",
     R"({"conference":{"id":null,"alias":"weekly"},"live":false,"start_timestamp":0,
         "participants":[]})"},
    {"a conference created",
     R"({"type":"ConferenceCreatedNotification","conference":{"confId":"c1","confAlias":"a"}})",
     R"({"conference":{"id":"c1","alias":"a"}})"},
    {"a conference ended without an id",
     R"({"type":"ConferenceEndedNotification","conference":{"confAlias":"a"}})",
     R"({"conference":{"id":"","alias":"a"}})"},
};

TEST(NotificationTranslation, EachNotificationBecomesItsPublicRecord) {
    for (const translation_case& c : translation_cases) {
        SCOPED_TRACE(c.name);
        // A new notifier for each row, so records holds only what this push produced.
        translating_notifier notifier;
        // The handlers have run by the time this call returns, so the record can be read below
        // without waiting.
        EXPECT_EQ(nuvik::handle_websocket_message(c.push, notifier.notifier()),
                  nuvik::websocket_message_outcome::delivered);
        // Stops the test when nothing was recorded, since the lines below read the first element.
        ASSERT_EQ(notifier.records.size(), 1u);
        const std::string written = json::serialize(notifier.records[0]);
        // Compared as parsed values, so neither spacing nor key order counts: the message rows put
        // message before sender_info, while describe writes it last.
        EXPECT_EQ(notifier.records[0], nuvik::json_parse(c.record)) << written;
        // Also catches a hidden value that a row's own expected record lets through by mistake.
        EXPECT_EQ(written.find("hidden"), std::string::npos) << written;
    }
}

TEST(NotificationTranslation, AMessageTypeChangesNothing) {
    const std::string without = R"({"type":"ConferenceMessageReceived","conference_id":"c1",
        "user_id":"u1","name":"Alice","message":"hi"})";
    std::string with = without;
    // Goes in at the opening quote of the name key and brings its own trailing comma, so the text
    // stays valid JSON, with "message_type":"text" directly before "name":"Alice".
    with.insert(with.find("\"name\""), R"("message_type":"text",)");
    translating_notifier notifier;
    nuvik::handle_websocket_message(without, notifier.notifier());
    nuvik::handle_websocket_message(with, notifier.notifier());
    ASSERT_EQ(notifier.records.size(), 2u);
    // The records are compared as written out in full, so a type that reached one of the described
    // fields would show.
    EXPECT_EQ(notifier.records[0], notifier.records[1]);
}

// Takes the pairs by value so that each alias can be moved into its subscription; order and
// repeated pairs are kept.
std::vector<notification_subscription> subscriptions_of(
    std::vector<std::pair<std::string, notification_subscription_type>> entries) {
    std::vector<notification_subscription> list;
    for (auto& [alias, type] : entries) {
        list.push_back(notification_subscription{std::move(alias), type});
    }
    return list;
}

TEST(SubscriptionTranslation, KeepsOrderAndDuplicatesAndMovesTheAliases) {
    using type = notification_subscription_type;
    // Longer than a string's inline buffer, so a moved alias keeps its characters' address.
    const std::string weekly = "the weekly meeting of the whole team";
    std::vector<notification_subscription> list =
        subscriptions_of({{weekly, type::participant_left},
                          {"board", type::conference_created},
                          {weekly, type::participant_left},
                          {weekly, type::active_participants}});
    std::vector<const char*> characters;
    for (const notification_subscription& s : list) {
        // Noted before the list is given away, one address for each entry in order, to compare
        // with the request's strings later.
        characters.push_back(s.conference_alias.data());
    }

    // The list is not read again after this move; the expected entries are written out afresh
    // below.
    const nuvik::SubscriptionRequest request = translate(std::move(list));
    const std::vector<nuvik::NotificationSubscription>& entries = request.subscriptions;
    ASSERT_EQ(entries.size(), 4u);
    const std::pair<std::string, type> expected[] = {{weekly, type::participant_left},
                                                     {"board", type::conference_created},
                                                     {weekly, type::participant_left},
                                                     {weekly, type::active_participants}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nuvik::field_value(entries[i].conferenceAlias), expected[i].first);
        EXPECT_EQ(nuvik::field_value(entries[i].type), expected[i].second);
        // Only the long alias can be checked this way. With its five characters, "board" fits a
        // typical inline buffer, where a move copies the characters to a new address.
        if (expected[i].first == weekly) {
            EXPECT_EQ(entries[i].conferenceAlias.data(), characters[i]) << "moved, not copied";
        }
    }
}

TEST(SubscriptionTranslation, TheRequestIsWrittenAsTheServiceReadsIt) {
    const parla_test::builder_chain chain;
    // With no subscriptions the field is left out altogether: the body is an empty object, not one
    // that holds an empty array.
    EXPECT_EQ(chain.session.subscribe(translate(std::vector<notification_subscription>())).body,
              "{}");
    // Two equal entries are both written, and the enum goes out as the text Conference.Ended, not
    // as a number.
    EXPECT_TRUE(parla_test::json_text_matches(
        R"({"subscriptions":[{"conferenceAlias":"a","type":"Conference.Ended"},
                             {"conferenceAlias":"a","type":"Conference.Ended"}]})",
        chain.session
            .unsubscribe(translate(
                subscriptions_of({{"a", notification_subscription_type::conference_ended},
                                  {"a", notification_subscription_type::conference_ended}})))
            .body));
}

TEST(SubscriptionTranslation, ATypeOutOfRangePassesAndFailsTheWriter) {
    // A value for which the writer has no text; the cast is the way to get one past the enum's
    // named values.
    const auto unknown = static_cast<notification_subscription_type>(5);
    nuvik::SubscriptionRequest request = translate(subscriptions_of({{"a", unknown}}));
    ASSERT_EQ(request.subscriptions.size(), 1u);
    // The translation does not check the range, so the value arrives unchanged and nothing has
    // been thrown yet.
    EXPECT_EQ(nuvik::field_value(request.subscriptions[0].type), unknown);

    const parla_test::builder_chain chain;
    // The exception comes from subscribe, where the request is written and the enum must be turned
    // into text.
    const json_exception e =
        parla_test::thrown_json_exception([&] { chain.session.subscribe(request); });
    EXPECT_EQ(e.message(),
              "Attempting serializing invalid value of enum NotificationSubscriptionType");
}

}  // namespace
