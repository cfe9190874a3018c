// The local service's scripted conference service, through real HTTPS and WebSocket connections:
// the conferences it keeps, the join, answer and pushes in order, offers the media engine takes,
// the calls a test replaces, and the telemetry replies it gives in turn.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/components/telemetry.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/messages/conference_replies.hpp"
#include "internal/nuvik/rest/messages/session_replies.hpp"
#include "internal/nuvik/rest/messages/telemetry_replies.hpp"
#include "json/log_capture.hpp"
#include "local_service/conference_script.hpp"
#include "local_service/server.hpp"
#include "local_service/test_client.hpp"
#include "media_engine/recording_listeners.hpp"
#include "media_engine/sdp_reader.hpp"
#include "rest/rest_test_support.hpp"

namespace {

using namespace local_service_test;
using namespace std::chrono_literals;
using local_service::conference_script;
using local_service::scripted_call;
using local_service::scripted_conference;
using local_service::scripted_request;
namespace json = boost::json;

/// Reads a reply of the service with the library's own reader for `Record`, as a client would.
template <class Record>
Record read_as(const http::response<http::string_body>& reply, const std::string& target) {
    // The capture is made before the read so that it sees what the reader logs. An exception from
    // handle_response is not caught here and ends the calling test, so a returned record was read
    // in full and, by the expectation below, without a log line.
    parla_test::notifier_under_test under_test;
    parla_test::log_capture capture;
    Record record = nuvik::handle_response<Record>(
        nuvik::response(reply.body(), static_cast<std::int32_t>(reply.result_int()), {},
                        std::string(target)),
        under_test.notifier());
    EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();
    return record;
}

json::object parsed(const std::string& text) {
    json::value value = json::parse(text);
    // Text that parses to something other than an object becomes an empty object, so a later at()
    // throws for the missing key.
    return value.is_object() ? value.get_object() : json::object{};
}

/// The mids of an SDP text, in order.
std::vector<std::string> mids_of(const std::string& sdp) {
    // Sections are visited in the order of the description, which keeps the list comparable with
    // the m-lines; a caller can look up a candidate's mid in it.
    std::vector<std::string> mids;
    for (const auto& section : media_engine_test::read_description(sdp).sections) {
        mids.push_back(section.attribute("mid"));
    }
    return mids;
}

/// A session's user token, as the library sends it in "X-Token" and in its WebSocket's query.
local_service::header_list as_user(const std::string& token) {
    return {{"X-Token", token}};
}

// Reduces the records to their kinds, so that a whole sequence of calls can be compared in a
// single expectation.
std::vector<scripted_call> kinds(const std::vector<scripted_request>& calls) {
    std::vector<scripted_call> out;
    for (const auto& each : calls) {
        out.push_back(each.call);
    }
    return out;
}

// Follows one joiner through create, join, answer, renegotiation, leave and a second join, then
// compares three views of it: the replies, the messages its WebSocket received, and the script's
// own records of calls, pushes and conferences. A second session stays connected to show that
// nothing goes to it.
TEST(ConferenceScript, CreateJoinAndAnswerGiveTheRecordsThenThePushesOnTheJoinersWebSocket) {
    local_service::server service;
    conference_script script(service);
    test_websocket joiner;
    test_websocket bystander;
    ASSERT_FALSE(joiner.open("/v2/session?Token=token-a"));
    ASSERT_FALSE(bystander.open("/v2/session?Token=token-b"));
    // Pushes go to sessions the service already knows, so both connections have to be registered
    // before the calls begin.
    ASSERT_TRUE(service.wait_for_websockets([](const auto& all) { return all.size() == 2; }, 5s));
    test_client client;
    ASSERT_FALSE(client.connect());

    // Creation: a new conference per alias, the same one again for an alias it knows.
    const struct {
        const char* body;
        const char* id;
        const char* alias;
        bool is_new;
    } creations[] = {
        {R"({"alias":"weekly","params":{"ttl":0}})", "conference-1", "weekly", true},
        {R"({"alias":"weekly","params":{"ttl":0}})", "conference-1", "weekly", false},
        {R"({"params":{"ttl":0}})", "conference-2", "conference-2", true},
    };
    // The number grows only for a new conference: the repeated alias gets conference-1 again with
    // isNew false, so the creation without an alias gets conference-2, and that id is its alias
    // too.
    for (const auto& each : creations) {
        SCOPED_TRACE(each.body);
        const auto reply = client.exchange(http::verb::post, "/v1/conferences/create", each.body);
        ASSERT_EQ(reply.result_int(), 200U);
        const auto data = read_as<nuvik::ConferenceData>(reply, "/v1/conferences/create");
        EXPECT_EQ(data.conferenceId, each.id);
        EXPECT_EQ(data.conferenceAlias, each.alias);
        EXPECT_EQ(data.isNew, each.is_new);
    }

    // The join: the conference's own id and alias, an offer with the participant's audio and
    // video, and a candidate for one of its sections.
    const std::string base = "/v1/conferences/conference-1";
    // The X-Token sent here ties this join to the WebSocket opened with Token=token-a, where the
    // pushes are expected later.
    const auto joined =
        client.exchange(http::verb::post, base + "/join", R"({"sync":true})", as_user("token-a"));
    ASSERT_EQ(joined.result_int(), 200U);
    const auto reply = read_as<nuvik::JoinConferenceResponse>(joined, base + "/join");
    EXPECT_EQ(reply.conferenceId, "conference-1");
    EXPECT_EQ(reply.conferenceAlias, "weekly");
    ASSERT_TRUE(reply.description.has_value());
    EXPECT_EQ(reply.description->type, "offer");
    const auto offer = media_engine_test::read_description(reply.description->sdp);
    ASSERT_EQ(offer.sections.size(), 2U);
    EXPECT_EQ(offer.sections[0].kind, "audio");
    EXPECT_EQ(offer.sections[1].kind, "video");
    for (const auto& section : offer.sections) {
        // rfind with position 0 can match only at the start, so a result of 0 means that the msid
        // begins with the participant's id and a space. The track events of the media engine take
        // the participant's name from this offer.
        EXPECT_EQ(section.attribute("msid").rfind("scripted-participant ", 0), 0U);
    }
    ASSERT_EQ(reply.candidates.size(), 1U);
    const std::vector<std::string> mids = mids_of(reply.description->sdp);
    // A candidate whose mid matches no section could not be applied to the offer.
    EXPECT_NE(std::find(mids.begin(), mids.end(), reply.candidates[0].mid), mids.end());
    EXPECT_TRUE(script.pushes().empty()) << "nothing before the answer";

    // The first answer brings the participant; a renegotiation's answer brings nothing more,
    // and a second join's answer brings it again.
    const std::string answer = base + "/answer/local-user-1";
    // Counts as the first answer of this join and therefore sets off the five pushes.
    EXPECT_EQ(client.exchange(http::verb::post, answer, "{}", as_user("token-a")).result_int(),
              200U);
    // Starting the local user's own video changes the session's media, so the reply must carry a
    // fresh offer, which is answered in turn below.
    const auto media = client.exchange(http::verb::post, base + "/media/local-user-1/start",
                                       R"({"media":["video"]})", as_user("token-a"));
    ASSERT_EQ(media.result_int(), 200U);
    const auto renegotiated =
        read_as<nuvik::StartStopMediaResponse>(media, base + "/media/local-user-1/start");
    EXPECT_EQ(renegotiated.user_id.value_or(""), "local-user-1");
    ASSERT_TRUE(renegotiated.description.has_value());
    // In an SDP origin the session id comes before the version: the long number names the session
    // and the 2 marks this as its second description after the join's.
    EXPECT_EQ(media_engine_test::read_description(renegotiated.description->sdp).origin,
              "- 3141592653589793 2 IN IP4 127.0.0.1")
        << "a new offer counts the version up";
    // Goes to the same path as the first answer but completes a renegotiation, so it must leave
    // the list of pushes unchanged.
    EXPECT_EQ(client.exchange(http::verb::post, answer, "{}", as_user("token-a")).result_int(),
              200U);
    // Leaving and joining again starts a new round, which makes the next answer a first answer
    // once more.
    EXPECT_EQ(
        client.exchange(http::verb::post, base + "/leave", "{}", as_user("token-a")).result_int(),
        200U);
    EXPECT_EQ(
        client.exchange(http::verb::post, base + "/join", "{}", as_user("token-a")).result_int(),
        200U);
    EXPECT_EQ(client.exchange(http::verb::post, answer, "{}", as_user("token-a")).result_int(),
              200U);

    // Each first answer brings the participant, the speakers in both orders and an invitation to
    // a second conference, all to the joiner alone.
    ASSERT_TRUE(script.wait_for_pushes(10, 10s));
    const auto pushes = script.pushes();
    ASSERT_EQ(pushes.size(), 10U) << "the renegotiation's answer pushed nothing";
    for (const auto& each : pushes) {
        EXPECT_EQ(each.conference_id, "conference-1");
        EXPECT_EQ(each.websocket_target, "/v2/session?Token=token-a");
        // Two sessions are connected, so a count of 1 together with the target above shows that
        // the bystander was left out.
        EXPECT_EQ(each.sessions, 1U) << "the joiner's session only";
    }
    // Each round reads five messages: two about the participant, two about the speakers and one
    // invitation. Reading strictly in order means that a push from the renegotiation would stand
    // between the rounds and break the second one.
    for (int join = 0; join < 2; ++join) {
        SCOPED_TRACE(join);
        for (const char* status : {"CONNECTING", "ON_AIR"}) {
            const json::object push = parsed(joiner.read());
            SCOPED_TRACE(json::serialize(push));
            // Wrapping the literal in std::string compares the text and not the pointers:
            // CONNECTING arrives as ParticipantAdded and ON_AIR as ParticipantUpdated.
            EXPECT_EQ(push.at("type"),
                      status == std::string("ON_AIR") ? "ParticipantUpdated" : "ParticipantAdded");
            EXPECT_EQ(push.at("status"), status);
            EXPECT_EQ(push.at("conference_id"), "conference-1");
            EXPECT_EQ(push.at("user_id"), "scripted-participant");
        }
        // JSON arrays compare element by element, so the two lists hold the same ids and still
        // differ; the participant comes first, then the local user.
        for (const auto& speakers : {json::parse(R"(["scripted-participant","local-user-1"])"),
                                     json::parse(R"(["local-user-1","scripted-participant"])")}) {
            const json::object push = parsed(joiner.read());
            EXPECT_EQ(push.at("type"), "ActiveSpeakerChangeEvent");
            EXPECT_EQ(push.at("conferenceId"), "conference-1");
            EXPECT_EQ(push.at("activeSpeakers"), speakers);
        }
        const json::object invitation = parsed(joiner.read());
        EXPECT_EQ(invitation.at("type"), "InvitationReceivedEvent");
        EXPECT_EQ(invitation.at("conferenceId"), "invited-conference");
        // The invited user is the one named in the path of the answer, while the conference in the
        // invitation is another than the one joined.
        EXPECT_EQ(invitation.at("userId"), "local-user-1");
        EXPECT_EQ(invitation.at("confToken"), "invited-conference-token");
        EXPECT_EQ(invitation.at("conferenceInfo").at("conferenceId"), "invited-conference");
    }

    // What the script saw, and the conferences it keeps.
    const auto calls = script.calls();
    // Replies and pushes alone could not show a call recorded twice or out of order; the list of
    // kinds does.
    EXPECT_EQ(kinds(calls), (std::vector<scripted_call>{
                                scripted_call::create, scripted_call::create, scripted_call::create,
                                scripted_call::join, scripted_call::answer,
                                scripted_call::media_start, scripted_call::answer,
                                scripted_call::leave, scripted_call::join, scripted_call::answer}));
    // Index 4 is the first answer, after three creations and the join, and index 5 is the media
    // start. Conference and user come from the path.
    EXPECT_EQ(calls[4].conference_id, "conference-1");
    EXPECT_EQ(calls[4].user_id, "local-user-1");
    EXPECT_EQ(calls[5].request.body, R"({"media":["video"]})");
    for (const auto& each : calls) {
        EXPECT_FALSE(each.replaced);
        EXPECT_EQ(each.status, 200U);
    }
    // Three creations leave two conferences because one alias was repeated. They are listed in the
    // order they were made, and a second join raises the count of the first instead of adding an
    // entry.
    const auto conferences = script.conferences();
    ASSERT_EQ(conferences.size(), 2U);
    EXPECT_EQ(conferences[0].alias, "weekly");
    EXPECT_EQ(conferences[0].made_by, scripted_conference::origin::create);
    EXPECT_EQ(conferences[0].joins, 2U);
    EXPECT_EQ(conferences[1].joins, 0U);
}

// Conferences can come into being without a creation: by asking for the demo or by joining an id
// the script does not know. The test then checks that later calls find them and that refused calls
// add none.
TEST(ConferenceScript, JoinsOfUnknownIdsAndTheDemoMakeTheConferencesTheyName) {
    local_service::server service;
    conference_script script(service);
    test_client client;
    ASSERT_FALSE(client.connect());

    // The first request makes the demo conference and the second finds it, so isNew goes from true
    // to false while the id stays.
    for (const bool is_new : {true, false}) {
        const auto reply = client.exchange(http::verb::get, "/v1/conferences/demo");
        ASSERT_EQ(reply.result_int(), 200U);
        const auto data = read_as<nuvik::ConferenceData>(reply, "/v1/conferences/demo");
        EXPECT_EQ(data.conferenceId, "demo-conference");
        EXPECT_EQ(data.isNew, is_new);
    }
    // An id escaped into one segment is the conference's id as the client meant it.
    const struct {
        const char* segment;
        const char* id;
    } joins[] = {
        {"c1", "c1"}, {"a%2F..%2Fb%3Fx", "a/../b?x"}, {"demo-conference", "demo-conference"}};
    // The path has to be split into segments before it is unescaped: a%2F..%2Fb%3Fx becomes
    // a/../b?x, and unescaping first would turn its slashes into separators and its question mark
    // into the start of a query.
    for (const auto& each : joins) {
        SCOPED_TRACE(each.segment);
        const std::string target = std::string("/v1/conferences/") + each.segment + "/join";
        const auto reply = client.exchange(http::verb::post, target, "{}");
        ASSERT_EQ(reply.result_int(), 200U);
        EXPECT_EQ(read_as<nuvik::JoinConferenceResponse>(reply, target).conferenceId, each.id);
    }
    // A creation under an alias that a join made finds that conference; a body that is no
    // JSON object is refused.
    const auto found = client.exchange(http::verb::post, "/v1/conferences/create",
                                       R"({"alias":"c1","params":{}})");
    // A conference made by a join takes its id as its alias, which is why a creation under the
    // alias c1 leads back to it.
    EXPECT_EQ(read_as<nuvik::ConferenceData>(found, "/v1/conferences/create").conferenceId, "c1");
    // An empty array is well-formed JSON, so the 400 is about the kind of value and not about the
    // syntax.
    EXPECT_EQ(client.exchange(http::verb::post, "/v1/conferences/create", "[]").result_int(), 400U);
    EXPECT_EQ(client.exchange(http::verb::post, "/v1/conferences/c1/unknown").result_int(), 404U);

    const auto conferences = script.conferences();
    // The demo, c1 and the escaped id make three: joining the demo and creating under c1 found
    // existing conferences, and the calls answered with 400 and 404 left nothing behind.
    ASSERT_EQ(conferences.size(), 3U);
    // The origin records what made the conference first, so the later join raises the demo's join
    // count to 1 without changing it.
    EXPECT_EQ(conferences[0].made_by, scripted_conference::origin::demo);
    EXPECT_EQ(conferences[0].joins, 1U);
    EXPECT_EQ(conferences[1].id, "c1");
    EXPECT_EQ(conferences[1].alias, "c1");
    EXPECT_EQ(conferences[1].made_by, scripted_conference::origin::join);
    EXPECT_EQ(conferences[2].id, "a/../b?x");
}

// The option outranks the creation, and the creation outranks the default. The last row shows the
// first rule: the creation asks for true, the option says false, and the join reports false.
TEST(ConferenceScript, TheJoinsVeltoVoiceComesFromTheOptionsElseFromTheCreation) {
    const struct {
        const char* name;
        // Unset is a third state beside true and false: it leaves the decision to the creation.
        std::optional<bool> option;
        const char* create_body;  // nullptr: the conference is made by its join
        // Unset here means that the join's metadata has no veltoVoice at all, which is different
        // from a veltoVoice of false.
        std::optional<nuvik::BooleanEnum> expected;
    } cases[] = {
        {"joined unknown id", {}, nullptr, {}},
        {"created as HMX",
         {},
         R"({"alias":"x","params":{"veltoVoice":true}})",
         nuvik::BooleanEnum::true_},
        {"created plain",
         {},
         R"({"alias":"x","params":{"veltoVoice":false}})",
         nuvik::BooleanEnum::false_},
        {"option on", true, nullptr, nuvik::BooleanEnum::true_},
        {"option off over an HMX creation", false, R"({"alias":"x","params":{"veltoVoice":true}})",
         nuvik::BooleanEnum::false_},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A new service and script for each row keep the alias x from finding the conference of an
        // earlier row with other parameters.
        local_service::server service;
        local_service::conference_script_options options;
        options.velto_voice = each.option;
        conference_script script(service, options);
        test_client client;
        ASSERT_FALSE(client.connect());
        // Used as it stands when the row creates nothing: the id is unknown to the script, so the
        // join below makes the conference.
        std::string id = "joined";
        if (each.create_body) {
            const auto created =
                client.exchange(http::verb::post, "/v1/conferences/create", each.create_body);
            id = read_as<nuvik::ConferenceData>(created, "/v1/conferences/create").conferenceId;
        }
        const std::string target = "/v1/conferences/" + id + "/join";
        const auto reply = read_as<nuvik::JoinConferenceResponse>(
            client.exchange(http::verb::post, target, "{}"), target);
        const std::optional<nuvik::BooleanEnum>& velto = reply.metadata.veltoVoice;
        // Comparing the optionals themselves covers the unset case as well: two empty ones are
        // equal, and an empty one never equals a set one.
        EXPECT_EQ(velto, each.expected);
    }
}

// Collects three offers from one conference, from the join and from two media changes, and
// compares their ICE passwords. With an option given, the script appends the offer's number, so
// pwd-x becomes pwd-x-1, pwd-x-2 and pwd-x-3; without one, the same password stays throughout.
TEST(ConferenceScript, EachOfferHasAnIcePasswordOfItsOwnWhenTheOptionsGiveOne) {
    const struct {
        const char* name;
        std::string option;
        std::vector<std::string> expected;  // the join's, then the two renegotiations'
    } cases[] = {
        {"none given",
         "",
         {"service-ice-password-0123", "service-ice-password-0123", "service-ice-password-0123"}},
        {"given", "pwd-x", {"pwd-x-1", "pwd-x-2", "pwd-x-3"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        local_service::server service;
        local_service::conference_script_options options;
        options.offer_ice_password = each.option;
        conference_script script(service, options);
        test_client client;
        ASSERT_FALSE(client.connect());
        const std::string base = "/v1/conferences/c1";
        std::vector<std::string> offers;
        const auto joined = read_as<nuvik::JoinConferenceResponse>(
            client.exchange(http::verb::post, base + "/join", "{}", as_user("t")), base + "/join");
        ASSERT_TRUE(joined.description.has_value());
        offers.push_back(joined.description->sdp);
        // The stop comes first because the audio is taken as running after the join; either change
        // has to bring a new offer.
        for (const char* change : {"/media/u1/stop", "/media/u1/start"}) {
            const auto changed = read_as<nuvik::StartStopMediaResponse>(
                client.exchange(http::verb::post, base + change, R"({"media":["audio"]})",
                                as_user("t")),
                base + change);
            ASSERT_TRUE(changed.description.has_value());
            offers.push_back(changed.description->sdp);
        }
        std::vector<std::string> passwords;
        for (const std::string& offer : offers) {
            const auto sections = media_engine_test::read_description(offer).sections;
            // Stops the test before front() is called on an empty list.
            ASSERT_FALSE(sections.empty());
            for (const auto& section : sections) {
                // The password belongs to the offer as a whole: its sections must agree before the
                // first one can speak for all of them in the list.
                EXPECT_EQ(section.attribute("ice-pwd"), sections.front().attribute("ice-pwd"));
            }
            passwords.push_back(sections.front().attribute("ice-pwd"));
        }
        EXPECT_EQ(passwords, each.expected);
    }
}

// Shows which answer wins when several could apply: an exact route for the target first, then a
// replacement for the kind of call, then the script's own behaviour. It also checks what a
// replaced call leaves untouched.
TEST(ConferenceScript, AReplacedCallAnswersForItsCountWhileAnExactRouteWinsForItsTarget) {
    local_service::server service;
    conference_script script(service);
    test_client client;
    ASSERT_FALSE(client.connect());

    // The trailing 1 limits the replacement to the next join; the answer below is replaced without
    // a count and stays so until it is restored.
    script.replace(scripted_call::join, local_service::invalid_cat_reply(), 1);
    // A replacement can be a function of the parsed request, so the reply can quote the user id
    // taken from the path, here u1.
    script.replace(scripted_call::answer, [](const scripted_request& call) {
        return local_service::reply{500, {}, "refused " + call.user_id, {}};
    });
    // Names one target in full, so it covers the join of c2 and leaves the join of c1 to the
    // script.
    service.add_route("POST", "/v1/conferences/c2/join", local_service::reply{409, {}, {}, {}});

    const std::string join = "/v1/conferences/c1/join";
    EXPECT_EQ(client.exchange(http::verb::post, join, "{}").result_int(), 403U);
    EXPECT_TRUE(script.conferences().empty()) << "a replaced join makes no conference";
    // The one replacement is spent, so the same request now reaches the script and makes the
    // conference c1.
    EXPECT_EQ(client.exchange(http::verb::post, join, "{}").result_int(), 200U) << "used up";
    const auto refused = client.exchange(http::verb::post, "/v1/conferences/c1/answer/u1", "{}");
    EXPECT_EQ(refused.result_int(), 500U);
    EXPECT_EQ(refused.body(), "refused u1");
    EXPECT_EQ(client.exchange(http::verb::post, "/v1/conferences/c2/join", "{}").result_int(),
              409U);

    script.restore(scripted_call::answer);
    EXPECT_EQ(client.exchange(http::verb::post, "/v1/conferences/c1/answer/u1", "{}").result_int(),
              200U);
    // The answer refused with 500 did not count as the first one, so the restored answer still
    // sets off the pushes. No WebSocket is open in this test, and the script records them all the
    // same.
    ASSERT_TRUE(script.wait_for_pushes(2, 10s)) << "the restored answer is the join's first";

    const auto calls = script.calls();
    const struct {
        scripted_call call;
        bool replaced;
        unsigned status;
    } expected[] = {{scripted_call::join, true, 403},
                    {scripted_call::join, false, 200},
                    {scripted_call::answer, true, 500},
                    {scripted_call::answer, false, 200}};
    // Five requests were sent and four are expected, because the join of c2 was served by its
    // route and never reached the script. The assertion also keeps the loop below within both
    // lists.
    ASSERT_EQ(calls.size(), std::size(expected)) << "the exact route's request is not the script's";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].call, expected[i].call);
        // Replaced calls are recorded along with the others, with the status that was really sent,
        // so a test can tell the two 403 and 500 replies from the script's own 200s.
        EXPECT_EQ(calls[i].replaced, expected[i].replaced);
        EXPECT_EQ(calls[i].status, expected[i].status);
    }
    // One conference, c1: neither the replaced join nor the join served by the exact route made
    // any.
    ASSERT_EQ(script.conferences().size(), 1U);
    // The requests carry no X-Token here, so the script has no session to address and the target
    // stays empty.
    EXPECT_EQ(script.pushes()[0].websocket_target, "") << "no user token: every session";
}

// Asks for the telemetry configuration four times and then uploads one report of each kind. The
// requests meet the first settings, a 500, the renewed settings and the renewed settings again, so
// the last reply repeats instead of running out.
TEST(ConferenceScript, TelemetryConfigurationsComeInTurnAndTheUploadsAreAnswered) {
    local_service::server service;
    local_service::telemetry_settings renewed;
    // These three values differ from the first settings, which have hmx on, a ttl of 0 and a batch
    // of 1, so the reads below can tell the two replies apart.
    renewed.hmx = false;
    renewed.ttl = 1;
    renewed.batch = 5;
    local_service::conference_script_options options;
    // Both replies are appended, and the failure goes in before the renewed settings because the
    // list is served in order.
    options.telemetry_configurations.push_back(local_service::reply{500, {}, "down", {}});
    options.telemetry_configurations.push_back(
        local_service::json_reply(local_service::telemetry_configuration(renewed)));
    conference_script script(service, options);
    test_client client;
    ASSERT_FALSE(client.connect());

    const std::string configuration = "/v1/telemetry/metrics/configuration";
    // Passes the reply through the library's record and then its own config type, so the values
    // checked are those a client would work with. It expects a 200, which is why the failing
    // request below is sent without it.
    const auto read_configuration = [&] {
        const auto reply = client.exchange(http::verb::get, configuration);
        EXPECT_EQ(reply.result_int(), 200U);
        return nuvik::telemetry::config::from_reply(
            read_as<nuvik::telemetry_api::sdkConfiguration>(reply, configuration));
    };
    const nuvik::telemetry::config first = read_configuration();
    EXPECT_TRUE(first.device);
    EXPECT_TRUE(first.hmx);
    EXPECT_TRUE(first.webrtc);
    EXPECT_EQ(first.sampling_freq, 1);
    EXPECT_EQ(first.batch, 1);
    EXPECT_EQ(first.ttl, 0);
    // Takes the failure's turn in the list; the next request moves on to the renewed settings.
    EXPECT_EQ(client.exchange(http::verb::get, configuration).result_int(), 500U);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const nuvik::telemetry::config last = read_configuration();
        EXPECT_FALSE(last.hmx);
        EXPECT_EQ(last.batch, 5);
        EXPECT_EQ(last.ttl, 1) << "the last reply answers every later request";
    }

    // Identifiers absent from a path are expected as empty strings, such as the conference of a
    // device report. The last row leaves out the timestamp of the hmx dump, so no call matches it,
    // and its remaining columns are not compared.
    const struct {
        http::verb method;
        const char* target;
        unsigned status;
        scripted_call call;
        const char* conference;
        const char* user;
        const char* timestamp;
    } uploads[] = {
        {http::verb::put, "/v1/telemetry/metrics/device/users/u1/timestamp/1600000000000", 200,
         scripted_call::device_report, "", "u1", "1600000000000"},
        {http::verb::post, "/v1/telemetry/metrics/webrtc/conferences/c1/users/u1", 200,
         scripted_call::webrtc_statistics, "c1", "u1", ""},
        {http::verb::put, "/v1/telemetry/metrics/hmx/conferences/c1/users/u1/timestamp/5", 200,
         scripted_call::hmx_dump, "c1", "u1", "5"},
        {http::verb::put, "/v1/telemetry/metrics/hmx/conferences/c1/users/u1", 404, {}, "", "", ""},
    };
    // The body is not JSON and is accepted nonetheless: the script answers an upload by its method
    // and path.
    for (const auto& each : uploads) {
        EXPECT_EQ(client.exchange(each.method, each.target, "x").result_int(), each.status)
            << each.target;
    }
    const auto calls = script.calls();
    // Four configuration requests and three uploads make seven; the request answered with 404 is
    // not among the recorded calls.
    ASSERT_EQ(calls.size(), 7U);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(uploads[i].target);
        // The first four records are the configuration requests, so upload i stands at index 4 +
        // i.
        const scripted_request& call = calls[4 + i];
        EXPECT_EQ(call.call, uploads[i].call);
        EXPECT_EQ(call.conference_id, uploads[i].conference);
        EXPECT_EQ(call.user_id, uploads[i].user);
        EXPECT_EQ(call.timestamp, uploads[i].timestamp);
        // The body is kept as it was sent, which lets a test inspect what a client uploaded.
        EXPECT_EQ(call.request.body, "x");
    }
}

namespace internal = zarvo::parla::internal;
namespace engine_testing = zarvo::parla::internal::testing;

/// The media engine over its recording listeners, as the library drives it for the join's offer.
TEST(ConferenceScript, TheMediaEngineAnswersTheJoinsOfferWithTheParticipantsTracks) {
    local_service::server service;
    conference_script script(service);
    test_client client;
    ASSERT_FALSE(client.connect());
    const std::string target = "/v1/conferences/c1/join";
    const auto reply = read_as<nuvik::JoinConferenceResponse>(
        client.exchange(http::verb::post, target, "{}"), target);
    ASSERT_TRUE(reply.description.has_value());
    // Stopping the audio of the local user brings a second offer. It is fetched before the engine
    // exists, so the engine part below runs without further requests.
    const auto media = client.exchange(http::verb::post, "/v1/conferences/c1/media/u/stop",
                                       R"({"media":["audio"]})");
    const auto renegotiated =
        read_as<nuvik::StartStopMediaResponse>(media, "/v1/conferences/c1/media/u/stop");
    ASSERT_TRUE(renegotiated.description.has_value());

    // Starts from a clean testing state, since the engine is looked up below among the live ones.
    engine_testing::reset();
    // The recorders are declared before the core and the engine that report to them, and so
    // outlive both.
    media_engine_test::device_recorder devices;
    media_engine_test::session_recorder session;
    auto core = internal::media_engine_base::create(devices, zarvo::parla::log_level::off, {});
    auto engine = internal::media_engine::create(core, session, "local-user", true, true);
    // The engine was created just now, so the last live one is this one; its id is what gives
    // access to its inner state later.
    const std::uint64_t engine_id = engine_testing::live_engines().back();

    engine->create_peer_connection(false);
    // The offer has to be in place before candidates are added, because they refer to its
    // sections, and before an answer can be made.
    engine->set_remote_description(0, reply.description->type, reply.description->sdp);
    // Named because set_local_media takes two bools in a row, video first, which are easily
    // swapped at the call.
    const bool video = false;
    const bool audio = true;
    engine->set_local_media(video, audio);
    std::vector<internal::ice_candidate> candidates;
    for (const auto& each : reply.candidates) {
        candidates.push_back({each.mid, each.mline_index, each.sdp});
    }
    engine->add_ice_candidates(candidates);
    const std::string answer = engine->create_answer();
    // The events may arrive after create_answer has returned, so the test waits for their number
    // before it reads the recorded tracks.
    ASSERT_TRUE(session.wait_for(3));  // created, then the two tracks
    std::vector<std::string> tracks;
    for (const auto& each : session.of<zarvo::parla::audio_track_added>()) {
        tracks.push_back("audio " + each.participant_id);
    }
    for (const auto& each : session.of<zarvo::parla::video_track_added>()) {
        tracks.push_back("video " + each.participant_id);
    }
    // The ids come from the offer's msid values and not from the name local-user given to the
    // engine; audio stands first because it is collected first.
    EXPECT_EQ(tracks, (std::vector<std::string>{"audio scripted-participant",
                                                "video scripted-participant"}));
    const auto answered = media_engine_test::read_description(answer);
    ASSERT_EQ(answered.sections.size(), 2U);
    // The direction follows the local media set above: audio is on, so it is sent and received,
    // while video is off and is only received.
    EXPECT_EQ(answered.sections[0].direction(), "sendrecv");
    EXPECT_EQ(answered.sections[1].direction(), "recvonly");
    const auto state = engine_testing::engine_state(engine_id);
    // The state is optional, so it is checked before the count of candidates is read through it.
    ASSERT_TRUE(state.has_value());
    // The join's reply carried a single candidate, and the engine must have taken it.
    EXPECT_EQ(state->remote_candidates, 1U);

    // The renegotiation's offer is taken as well.
    engine->set_remote_description(0, renegotiated.description->type,
                                   renegotiated.description->sdp);
    // With audio negated to false, both local media are off, so the answer may offer to receive
    // but not to send.
    engine->set_local_media(video, !audio);
    const auto second = media_engine_test::read_description(engine->create_answer());
    ASSERT_EQ(second.sections.size(), 2U);
    // The section went from sendrecv to recvonly. It stays in the answer, as the two sections
    // asserted above show, because an SDP answer keeps one m-line for each of the offer's.
    EXPECT_EQ(second.sections[0].direction(), "recvonly") << "the audio stopped";

    // The engine was created from the core, so it is released first; the testing state is cleared
    // last, when neither exists in this test any more.
    engine.reset();
    core.reset();
    engine_testing::reset();
}

}  // namespace
