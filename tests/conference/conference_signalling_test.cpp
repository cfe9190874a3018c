// The conference object's view of the signalling channel and its reports, and refused
// conference access tokens, against the local service.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conference/conference_object_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

class ConferenceSignalling : public parla_test::ConferenceObjectFixture {
protected:
    void channel_failed(const std::string& text) { fire(zp::signaling_channel_exception(text)); }
    void channel_restored(const std::string& reason) {
        fire(nuvik::signaling_channel_restored{reason});
    }

    /// Waits until no report of `id` is in flight.
    void settle(const std::string& id = kConference) {
        ASSERT_TRUE(parla_test::wait_until([this, &id] {
            return run_on(queue(), [this, &id] {
                return seam::ws_state(object(id)).report != nuvik::conference_ws_state::in_flight;
            });
        }));
    }

    /// The descriptions of the reports `id` sent, in order; all must be "WebSocketError".
    std::vector<std::string> reported(const std::string& id = kConference) {
        std::vector<std::string> texts;
        for (const boost::json::value& body : errors_sent(id)) {
            EXPECT_EQ(body.at("errorType"), "WebSocketError");
            texts.emplace_back(body.at("errorDescription").as_string().c_str());
        }
        return texts;
    }
};

TEST_F(ConferenceSignalling, ReportsFollowTheChannelAndTheirOutcomes) {
    struct step {
        enum { fail, restore, settle, release } what;
        const char* text;
    };
    struct row {
        const char* name;
        unsigned answer;
        bool hold;  // the first report's reply waits for `release`
        std::vector<step> steps;
        std::vector<std::string> expected;
    };
    const std::vector<row> rows = {
        {"each failure after a report that ended sends again",
         200,
         false,
         {{step::fail, "a"}, {step::settle, ""}, {step::fail, "b"}, {step::settle, ""}},
         {"a", "b"}},
        {"a restoration after a successful report sends nothing",
         200,
         false,
         {{step::fail, "a"}, {step::settle, ""}, {step::restore, "r"}},
         {"a"}},
        {"failures during a report in flight only change the state",
         200,
         true,
         {{step::fail, "a"},
          {step::fail, "b"},
          {step::release, ""},
          {step::settle, ""},
          {step::fail, "c"}},
         {"a", "c"}},
        {"after a failed report only a change sends, with the restoration's reason",
         500,
         false,
         {{step::fail, "a"}, {step::settle, ""}, {step::fail, "b"}, {step::restore, "r"}},
         {"a", "r"}},
        {"a change during a failing report sends again at once",
         500,
         true,
         {{step::fail, "a"}, {step::restore, "r"}, {step::release, ""}},
         {"a", "a"}},
    };
    int conference_count = 0;
    for (const row& each : rows) {
        SCOPED_TRACE(each.name);
        // A new object each time: the channel's state is never reset.
        const std::string id = "ws-" + std::to_string(++conference_count);
        add_conference(id);
        answer_error(each.answer);
        std::optional<local_service::reply_hold> held;
        if (each.hold) {
            held.emplace(service_.hold_replies("POST", path_of(id, "/error")));
        }
        for (const step& s : each.steps) {
            switch (s.what) {
                case step::fail:
                    fire(zp::signaling_channel_exception(s.text));
                    break;
                case step::restore:
                    fire(nuvik::signaling_channel_restored{s.text});
                    break;
                case step::settle:
                    settle(id);
                    break;
                case step::release:
                    ASSERT_TRUE(held->wait_until_reached(3s));
                    held->release();
                    break;
            }
        }
        settle(id);
        EXPECT_EQ(reported(id), each.expected);
        destroy(id);
    }
}

TEST_F(ConferenceSignalling, EachObjectKeepsItsOwnState) {
    add_conference("conf-2");
    answer_error(500);
    service_.add_route("POST", path_of("conf-2", "/error"), local_service::reply{});
    channel_failed("a");
    settle();
    settle("conf-2");
    channel_failed("b");
    settle();
    settle("conf-2");
    EXPECT_EQ(reported(), std::vector<std::string>{"a"});
    EXPECT_EQ(reported("conf-2"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ConferenceSignalling, RefusedTokenBlocksTheConferencesLaterRequests) {
    const auto set_token = [this](const std::string& id, const std::string& token) {
        run_on(queue(), [&] {
            object(id).update_conference_access_token(
                nuvik::secret<std::string>(std::string(token)));
        });
    };
    add_conference("conf-2");
    add_conference("conf-3");
    set_token(kConference, "cat-1");
    set_token("conf-2", "cat-1");
    answer_error(local_service::invalid_cat_reply());
    for (const char* id : {kConference, "conf-3"}) {
        auto reported = start_on(queue(), [this, id] {
            return seam::report(object(id), std::make_exception_ptr(zp::media_stream_exception()));
        });
        EXPECT_FALSE(await(reported).resolved());
    }
    EXPECT_EQ(lines_equal("Invalid CAT token in the conference"), 2U);

    for (const char* id : {kConference, "conf-2", "conf-3"}) {
        enter_joined(id);
        auto leave = start_leave(nuvik::LeaveConferenceReason::hang_up, id);
        const auto ended = await(leave);
        EXPECT_TRUE(ended.resolved()) << id << ": " << message_of(ended.error);
        EXPECT_EQ(state_of(id), State::idle);
    }
    EXPECT_TRUE(leaves_sent().empty());
    EXPECT_EQ(leaves_sent("conf-2").size(), 1U) << "another conference is not affected";
    EXPECT_EQ(leaves_sent("conf-3").size(), 1U) << "an empty token blocks nothing";
    std::size_t blocked = 0;
    for (const auto& line : log_.lines()) {
        blocked +=
            line.text.rfind("Error when leaving the conference: ", 0) == 0 &&
                    line.text.find("Request blocked by invalid token filter") != std::string::npos
                ? 1
                : 0;
    }
    EXPECT_EQ(blocked, 1U);
}

class ConferenceSignallingRecovery : public ConferenceSignalling {
protected:
    void SetUp() override {
        use_backoff_unit(20ms);
        ConferenceSignalling::SetUp();
    }
};

TEST_F(ConferenceSignallingRecovery, LostAndRestoredChannelIsReportedOnce) {
    record<nuvik::signaling_channel_restored>("restored");
    service_.refuse_websocket_upgrades(503, 1);
    service_.drop_websockets();
    ASSERT_TRUE(events_->wait_for(1, 5s));
    settle();
    const std::vector<std::string> texts = reported();
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_FALSE(texts.front().empty());
}

}  // namespace
