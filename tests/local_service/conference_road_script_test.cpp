// What the scripted conference adds for a whole conference: the answers to declines and invites,
// remote audio of the participant, the message after a send, the subscription notifications, and
// pushes a test asks for; every pushed message is read with the library's own reader.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/messages/conference_replies.hpp"
#include "internal/nuvik/rest/websocket_events.hpp"
#include "json/log_capture.hpp"
#include "local_service/conference_pushes.hpp"
#include "local_service/conference_script.hpp"
#include "local_service/invitation_routes.hpp"
#include "local_service/server.hpp"
#include "local_service/test_client.hpp"
#include "rest/rest_test_support.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace local_service_test;
using namespace std::chrono_literals;
using local_service::conference_script;
using local_service::scripted_call;
namespace json = boost::json;

// The same token stands in the WebSocket's query as Token=..., which is how the script finds the
// session that belongs to a request.
local_service::header_list as_user(const std::string& token) {
    return {{"X-Token", token}};
}

/// The message's "type" once the library has read it without a complaint; "" otherwise.
std::string read_by_library(const std::string& text) {
    parla_test::notifier_under_test under_test;
    // The capture has to exist before the message is handled, or a complaint logged during the
    // read would be missed.
    parla_test::log_capture capture;
    const auto read = nuvik::handle_websocket_message(text, under_test.notifier());
    EXPECT_EQ(read, nuvik::websocket_message_outcome::delivered) << text;
    // GoogleTest evaluates the streamed part only when the expectation fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(capture.lines().empty()) << capture.lines().front() << " in " << text;
    // The type is taken from the raw text and only after a delivery, so a refused message yields
    // "" and also fails the caller's comparison of types.
    return read == nuvik::websocket_message_outcome::delivered
               ? std::string(json::parse(text).at("type").as_string())
               : std::string();
}

/// How the library reads a reply whose body carries nothing; "" when it accepts it.
template <class Record>
std::string library_refusal(const http::response<http::string_body>& reply) {
    parla_test::notifier_under_test under_test;
    try {
        // The record itself is dropped; what counts is whether reading it throws. The path is a
        // fixed placeholder, the same for each reply passed in.
        nuvik::handle_response<Record>(
            nuvik::response(reply.body(), static_cast<std::int32_t>(reply.result_int()), {},
                            "/v1/conferences/c1/x"),
            under_test.notifier());
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// One server and one script serve all rows, so a replacement made by one row lasts until a later
// row replaces or restores that same call.
TEST(ConferenceRoadScript, DeclineAndInviteAnswerTheVariantATestPicks) {
    local_service::server service;
    conference_script script(service);
    test_client client;
    ASSERT_FALSE(client.connect());
    const std::string decline = "/v1/conferences/c1/decline";
    const std::string invite = "/v1/conferences/c1/invite";

    // A status of 0 is no HTTP status and serves as the marker for the script's own answer. The
    // last two columns are separate because a 200 can still carry a record the library refuses, as
    // in the last row.
    const struct {
        const char* name;
        scripted_call call;
        local_service::reply answer;  // replaced in; the script's own when the status is 0
        unsigned status;
        bool read;  // the library accepts it
    } cases[] = {
        {"decline, the script's own", scripted_call::decline, {0, {}, {}, {}}, 200, true},
        {"decline, 204", scripted_call::decline,
         local_service::decline_reply(local_service::decline_answer::no_content), 204, true},
        {"decline, 403", scripted_call::decline,
         local_service::decline_reply(local_service::decline_answer::forbidden), 403, false},
        {"invite, the script's own", scripted_call::invite, {0, {}, {}, {}}, 200, true},
        {"invite, with a pin", scripted_call::invite,
         local_service::invite_reply(local_service::invite_answer::reserve_slot, "0042"), 200,
         true},
        {"invite, another record", scripted_call::invite,
         local_service::invite_reply(local_service::invite_answer::not_a_reserve_slot), 200, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.answer.status == 0) {
            // Drops whatever stands in for this call, so the row meets the script's own answer
            // whatever ran before it.
            script.restore(each.call);
        } else {
            script.replace(each.call, each.answer);
        }
        const bool declining = each.call == scripted_call::decline;
        const auto reply = client.exchange(
            http::verb::post, declining ? decline : invite,
            declining ? R"({"participantType":"USER"})" : R"({"externalProfiles":[]})");
        EXPECT_EQ(reply.result_int(), each.status);
        if (each.status == 204) {
            EXPECT_TRUE(reply.body().empty());
        }
        // A successful decline counts as accepted without reading its body, since a 204 has none
        // to parse. A failed decline goes through handle_response to get the error text: 403 gives
        // a non-empty refusal, which matches read == false. An invite is read whatever its status,
        // because its reply must be a ReserveSlotResponse.
        const std::string refusal =
            declining ? (nuvik::is_success_status(static_cast<std::int32_t>(reply.result_int()))
                             ? std::string()
                             : library_refusal<nuvik::ReserveSlotResponse>(reply))
                      : library_refusal<nuvik::ReserveSlotResponse>(reply);
        EXPECT_EQ(refusal.empty(), each.read) << refusal;
    }
}

// Stopping or starting the audio of the scripted participant, not of the local user, must leave
// the media session alone. The reply names the participant and carries no description, so a client
// has nothing to renegotiate.
TEST(ConferenceRoadScript, RemoteAudioOfTheParticipantAnswersWithoutAnOffer) {
    local_service::server service;
    local_service::conference_script_options options;
    // Set through the options because the conference is made by its join here, with no creation
    // that could ask for it.
    options.velto_voice = true;
    conference_script script(service, options);
    test_client client;
    ASSERT_FALSE(client.connect());
    const std::string join = "/v1/conferences/c1/join";
    const auto joined = client.exchange(http::verb::post, join, "{}");
    parla_test::notifier_under_test under_test;
    const auto reply = nuvik::handle_response<nuvik::JoinConferenceResponse>(
        nuvik::response(joined.body(), 200, {}, std::string(join)), under_test.notifier());
    EXPECT_EQ(reply.metadata.veltoVoice, nuvik::BooleanEnum::true_);
    EXPECT_EQ(reply.metadata.spatialAudioStyle, zarvo::parla::spatial_audio_style::individual)
        << "the join names the individual style unless the creation asked for another";

    // Both directions take the same path and must give the same kind of reply, so only the last
    // path segment changes.
    for (const char* step : {"stop", "start"}) {
        SCOPED_TRACE(step);
        const std::string target =
            std::string("/v1/conferences/c1/media/scripted-participant/") + step;
        const auto media = client.exchange(http::verb::post, target, R"({"media":["audio"]})");
        ASSERT_EQ(media.result_int(), 200U);
        const auto read = nuvik::handle_response<nuvik::StartStopMediaResponse>(
            nuvik::response(media.body(), 200, {}, std::string(target)), under_test.notifier());
        EXPECT_EQ(read.user_id.value_or(""), "scripted-participant");
        EXPECT_FALSE(read.description.has_value()) << "the session's media stay as they are";
    }
}

// Walks one conference through subscription, creation, join, answer, message, leave and
// unsubscription, with a second session subscribed to another alias as the control. The order of
// the calls fixes the order of the pushes checked below.
TEST(ConferenceRoadScript, SubscribersHearTheirConferenceAndASendBringsTheParticipantsMessage) {
    local_service::server service;
    conference_script script(service);
    test_websocket subscriber;
    test_websocket other;
    ASSERT_FALSE(subscriber.open("/v2/session?Token=token-a"));
    ASSERT_FALSE(other.open("/v2/session?Token=token-b"));
    // Both sessions must be registered with the service before the first call, or an early push
    // could find no one to go to.
    ASSERT_TRUE(service.wait_for_websockets([](const auto& all) { return all.size() == 2; }, 5s));
    test_client client;
    ASSERT_FALSE(client.connect());
    // A status other than 200 fails the expectation but does not stop the test, and the target in
    // the message tells which step it was.
    const auto call = [&](http::verb method, const std::string& target, const std::string& body,
                          const std::string& token) {
        EXPECT_EQ(client.exchange(method, target, body, as_user(token)).result_int(), 200U)
            << target;
    };
    // One alias under two types: its status is pushed once.
    const std::string subscription =
        R"({"subscriptions":[{"conferenceAlias":"weekly","type":"Conference.ActiveParticipants"},)"
        R"({"conferenceAlias":"weekly","type":"Conference.Created"}]})";
    // Subscribing comes before the creation, so the first status says that nothing is live and the
    // creation itself is still to be heard.
    call(http::verb::post, "/v1/subscriptions", subscription, "token-a");
    call(http::verb::post, "/v1/subscriptions",
         R"({"subscriptions":[{"conferenceAlias":"other","type":"Conference.Created"}]})",
         "token-b");
    call(http::verb::post, "/v1/conferences/create", R"({"alias":"weekly"})", "token-a");
    // The script numbers the conferences it creates, so the first creation gives conference-1 and
    // the later paths can be written out beforehand.
    const std::string base = "/v1/conferences/conference-1";
    call(http::verb::post, base + "/join", "{}", "token-a");
    // The answer, not the join, sets off the participant's arrival, the speaker changes and the
    // invitation; user-a in the path is the user they concern.
    call(http::verb::post, base + "/answer/user-a", "{}", "token-a");
    call(http::verb::post, base + "/send", R"({"message":"hi"})", "token-a");
    call(http::verb::post, base + "/leave", R"({"reason":"hangUp"})", "token-a");
    call(http::verb::delete_, "/v1/subscriptions", subscription, "token-a");
    // Creates under the same alias once more after the unsubscription; the exact push count below
    // shows that token-a hears nothing of it.
    call(http::verb::post, "/v1/conferences/create", R"({"alias":"weekly"})", "token-a");

    // The first entry comes from the subscription, the second from the creation, the next seven
    // follow the join and its answer, the message follows the send, and the last two follow the
    // leave.
    const std::vector<std::string> expected = {"ConferenceStatusNotification",
                                               "ConferenceCreatedNotification",
                                               "ParticipantAdded",
                                               "ParticipantUpdated",
                                               "ActiveSpeakerChangeEvent",
                                               "ActiveSpeakerChangeEvent",
                                               "InvitationReceivedEvent",
                                               "ParticipantJoinedNotification",
                                               "ActiveParticipantsEvent",
                                               "ConferenceMessageReceived",
                                               "ParticipantLeftNotification",
                                               "ConferenceEndedNotification"};
    // Twelve pushes for token-a and one status for token-b make 13. Waiting first keeps the later
    // count from running ahead of the service.
    ASSERT_TRUE(script.wait_for_pushes(expected.size() + 1, 10s));
    std::vector<json::object> heard;
    // Reads exactly as many messages as expected, in order, so a missing, extra or swapped push
    // shows up as a mismatch of types at its index.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string text = subscriber.read();
        EXPECT_EQ(read_by_library(text), expected[i]) << text;
        heard.push_back(json::parse(text).as_object());
    }
    EXPECT_FALSE(heard[0].contains("confId")) << "no conference under the alias yet";
    EXPECT_EQ(heard[0].at("live"), false);
    EXPECT_EQ(heard[1].at("conference").at("confId"), "conference-1");
    EXPECT_EQ(heard[7].at("participant").at("userId"), "user-a");
    // By now user-a has joined and the scripted participant has arrived, which makes two.
    EXPECT_EQ(heard[8].at("participantCount"), 2);
    EXPECT_EQ(heard[9].at("user_id"), "scripted-participant");
    EXPECT_EQ(heard[9].at("conference_id"), "conference-1");
    EXPECT_EQ(heard[10].at("participant").at("userId"), "user-a");

    // The other session subscribed to another alias: it heard only its own status.
    const json::object status = json::parse(other.read()).as_object();
    EXPECT_EQ(status.at("type"), "ConferenceStatusNotification");
    EXPECT_EQ(status.at("confAlias"), "other");
    const auto pushes = script.pushes();
    // The wait above returns once 13 pushes are there; the equality adds that there are no more
    // than that.
    EXPECT_EQ(pushes.size(), expected.size() + 1) << "nothing after the unsubscription";

    const auto calls = script.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().call, scripted_call::subscribe);
    // Nine calls were made and the repeated creation is the last, so the unsubscription is the
    // last but one, at index 7.
    EXPECT_EQ(calls[calls.size() - 2].call, scripted_call::unsubscribe);
}

// Drives push() directly, without any conference: its token picks the receiving sessions, and its
// result is the number of sessions reached.
TEST(ConferenceRoadScript, PushesATestAsksForAndTheirMalformedInvitations) {
    local_service::server service;
    conference_script script(service);
    test_websocket target;
    test_websocket bystander;
    ASSERT_FALSE(target.open("/v2/session?Token=token-a"));
    ASSERT_FALSE(bystander.open("/v2/session?Token=token-b"));
    ASSERT_TRUE(service.wait_for_websockets([](const auto& all) { return all.size() == 2; }, 5s));

    local_service::invitation_options invitation;
    invitation.conference_id = "c2";
    EXPECT_EQ(script.push("c2", local_service::invitation_received(invitation), "token-a"), 1U);
    EXPECT_EQ(script.push("c1", local_service::active_speaker_change("c1", {"p1"})), 2U)
        << "no token: every session";
    // With the key, conferenceId is present but empty; without it, the key is missing altogether.
    // The two are different inputs for a reader, so both are sent, in this order.
    for (const bool with_key : {true, false}) {
        EXPECT_EQ(
            script.push("", local_service::invitation_naming_no_conference(with_key), "token-a"),
            1U);
    }
    EXPECT_EQ(read_by_library(target.read()), "InvitationReceivedEvent");
    EXPECT_EQ(read_by_library(target.read()), "ActiveSpeakerChangeEvent");
    // The invitations that name no conference are parsed as plain JSON, because read_by_library
    // would fail the test for anything but a delivery without log lines.
    EXPECT_EQ(json::parse(target.read()).at("conferenceId"), "");
    EXPECT_FALSE(json::parse(target.read()).as_object().contains("conferenceId"));
    // The session of token-b gets the push without a token and none of the three addressed to
    // token-a.
    EXPECT_EQ(read_by_library(bystander.read()), "ActiveSpeakerChangeEvent");

    const auto pushes = script.pushes();
    // The script keeps one record per push and not per receiver: 1 + 1 + 2 calls give 4 records,
    // although the second reached two sessions.
    ASSERT_EQ(pushes.size(), 4U);
    EXPECT_EQ(pushes[0].conference_id, "c2");
    EXPECT_EQ(pushes[0].websocket_target, "/v2/session?Token=token-a");
    // An empty target in the record stands for a push to all sessions, with the number reached
    // kept beside it.
    EXPECT_EQ(pushes[1].websocket_target, "");
    EXPECT_EQ(pushes[1].sessions, 2U);
}

}  // namespace
