// Offers the service pushes to a joined conference, the local ICE candidates, and the
// renegotiation of local media, against the local service and the engine stand-in.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "conference/conference_join_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "local_service/messages.hpp"
#include "zarvo/parla/media_engine_events.hpp"

namespace {

class ConferenceNegotiation : public parla_test::ConferenceJoin {
protected:
    void SetUp() override {
        ConferenceJoin::SetUp();
        service_.add_route("POST", media_path("/start"), answer_from(start_answer_));
        service_.add_route("POST", media_path("/stop"), answer_from(stop_answer_));
    }

    static std::string media_path(const char* call) {
        return path_of(kConference, "/media/") + kUserId + call;
    }
    static local_service::reply with_offer() {
        local_service::media_reply_options options;
        options.offer = local_service::sdp_offer();
        return local_service::json_reply(local_service::media_reply(options));
    }

    void push_offer(const local_service::offer_created_options& options) {
        push(local_service::offer_created(options));
    }
    static local_service::offer_created_options offer_for_us() {
        local_service::offer_created_options options;
        options.conference_id = kConference;
        options.user_id = kUserId;
        return options;
    }

    std::size_t answers() const { return requests_to(answer_path()).size(); }

    std::future<outcome<void>> start_media_change(bool audio, bool on) {
        return start_on(queue(), [this, audio, on] {
            conference& c = object();
            return audio ? (on ? c.start_audio() : c.stop_audio())
                         : (on ? c.start_video() : c.stop_video());
        });
    }

    /// The media requests the service received, as "<start|stop> <body>", in order.
    std::vector<std::string> media_requests() const {
        std::vector<std::string> found;
        for (const auto& each : service_.requests()) {
            if (each.target == media_path("/start") || each.target == media_path("/stop")) {
                found.push_back((each.target == media_path("/start") ? "start " : "stop ") +
                                each.body);
            }
        }
        return found;
    }

    const std::shared_ptr<parla_test::reply_slot> start_answer_ =
        std::make_shared<parla_test::reply_slot>(with_offer());
    const std::shared_ptr<parla_test::reply_slot> stop_answer_ =
        std::make_shared<parla_test::reply_slot>(with_offer());
};

TEST_F(ConferenceNegotiation, PushedOffersAreAnsweredEachOnItsOwn) {
    join_now();
    ASSERT_EQ(answers(), 1U);

    // "close" starts a new peer connection.
    local_service::offer_created_options closing = offer_for_us();
    closing.close = true;
    push_offer(closing);
    ASSERT_TRUE(parla_test::wait_until([this] { return answers() == 2; }));
    const auto connections = engine::calls(engine_call::create_peer_connection);
    ASSERT_EQ(connections.size(), 2U);
    EXPECT_EQ(connections[0].arguments, "false");
    EXPECT_EQ(connections[1].arguments, "true");

    // Two offers in quick succession give two answers.
    push_offer(offer_for_us());
    push_offer(offer_for_us());
    ASSERT_TRUE(parla_test::wait_until([this] { return answers() == 4; }));

    // A description the engine refuses is reported and changes nothing else.
    local_service::offer_created_options broken = offer_for_us();
    broken.sdp = "not a session description";
    push_offer(broken);
    ASSERT_TRUE(parla_test::wait_until([this] { return errors_sent().size() == 1; }));
    EXPECT_EQ(errors_sent()[0].at("errorType"), "RemoteDescriptionError");
    EXPECT_EQ(answers(), 4U);
    EXPECT_EQ(state_of(), State::joined);
    std::size_t logged = 0;
    for (const auto& line : log_.lines()) {
        logged += line.text.rfind("Error when negotiating offer-answer: ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(logged, 1U);
    EXPECT_TRUE(leaves_sent().empty());
}

TEST_F(ConferenceNegotiation, AnOfferWithoutMediaPostsNothing) {
    nuvik::OfferCreated offer;
    offer.conference_id = kConference;
    offer.description.sdp = local_service::sdp_offer();
    fire(offer);
    // A request the offer started would keep the conference's guard until it was answered, and
    // the teardown waits for that guard: once it is done, such a request has reached the service.
    destroy();
    EXPECT_EQ(lines_equal("Trying to set description while we have no media"), 1U);
    EXPECT_EQ(lines_equal("Error when negotiating offer-answer: Conference has no media"), 1U);
    EXPECT_EQ(answers(), 0U);
    EXPECT_TRUE(errors_sent().empty());
}

TEST_F(ConferenceNegotiation, CandidatesArePostedAndTheirRefusalReported) {
    candidates_answer_->set(status_reply(403));
    join_now();
    // The engine's own candidates after the answer, refused.
    ASSERT_TRUE(parla_test::wait_until([this] { return errors_sent().size() == 1; }));
    const json::value report = errors_sent()[0];
    EXPECT_EQ(report.at("errorType"), "IceCandidateError");
    EXPECT_EQ(report.at("errorDescription"),
              "reporting ice candidates to the backend failed with message: REST API returned "
              "error: answered 403");
    EXPECT_EQ(requests_to(candidates_path()).size(), 1U);  // never sent again

    // An empty list is posted as well.
    candidates_answer_->set(local_service::reply{});
    fire(zarvo::parla::internal::ice_gathering_complete{"peer", {}});
    ASSERT_TRUE(
        parla_test::wait_until([this] { return bodies_to(candidates_path()).size() == 2; }));
    EXPECT_EQ(bodies_to(candidates_path())[1], (json::value{{"type", "SetPeerCandidatesRequest"}}));
    EXPECT_EQ(state_of(), State::joined);
}

TEST_F(ConferenceNegotiation, RenegotiationReplies) {
    join_now();
    struct row {
        const char* what;
        local_service::reply answer;
        std::string error;  // empty: resolves
    };
    const std::vector<row> rows = {
        {"an offer", with_offer(), ""},
        {"no offer", local_service::json_reply(local_service::media_reply()),
         "StartMediaResponse Must Contain SDP!"},
        {"refused", status_reply(403), "REST API returned error: answered 403"},
    };
    bool on = true;
    for (const row& each : rows) {
        SCOPED_TRACE(each.what);
        start_answer_->set(each.answer);
        stop_answer_->set(each.answer);
        const std::size_t answered = answers();
        auto changed = start_media_change(false, on);
        const outcome<void> done = await(changed);
        if (each.error.empty()) {
            EXPECT_TRUE(done.resolved()) << message_of(done.error);
            EXPECT_EQ(answers(), answered + 1);
            on = !on;
        } else {
            ASSERT_FALSE(done.resolved());
            EXPECT_EQ(message_of(done.error), each.error);
            EXPECT_EQ(lines_equal("Renegotiating media state failed: " + each.error), 1U);
            EXPECT_EQ(answers(), answered);
        }
    }
    // The path names the local user; no failure reaches "/error".
    EXPECT_EQ(media_requests(), (std::vector<std::string>{R"(start {"media":["video"]})",
                                                          R"(stop {"media":["video"]})",
                                                          R"(stop {"media":["video"]})"}));
    EXPECT_TRUE(errors_sent().empty());
    EXPECT_EQ(state_of(), State::joined);
}

TEST_F(ConferenceNegotiation, ChangesWaitForTheStepInFlight) {
    // The join's own step is in flight while the engine initialises.
    engine::call_hold init = engine::hold_next(engine_call::init);
    auto joined = start_join();
    ASSERT_TRUE(init.wait_until_reached(5s));
    auto video_on = start_media_change(false, true);
    auto audio_off = start_media_change(true, false);
    // An opposite request drops the pending one; as the join's step turns video off already, it
    // rides on that step.
    auto video_off = start_media_change(false, false);
    auto video_on_again = start_media_change(false, true);
    init.release();
    ASSERT_TRUE(await(joined).resolved());
    EXPECT_TRUE(await(video_off).resolved());
    const outcome<void> first = await(video_on);
    ASSERT_FALSE(first.resolved());
    EXPECT_EQ(message_of(first.error), "Operation canceled: Destroyed");
    EXPECT_TRUE(await(video_on_again).resolved());
    EXPECT_TRUE(await(audio_off).resolved());
    // Turning on goes first; each step waits for the one before.
    EXPECT_EQ(media_requests(), (std::vector<std::string>{R"(start {"media":["video"]})",
                                                          R"(stop {"media":["audio"]})"}));
    EXPECT_EQ(answers(), 3U);
}

}  // namespace
