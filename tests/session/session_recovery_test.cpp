/*
 * Breaks the signaling WebSocket of a session built against a local service and checks how the
 * session gets it back, or leaves it alone once a teardown has begun. Settings such as the
 * back-off unit come before the session is built, while the fault that hits the retry is set up
 * before or between attempts. The event handlers append to `links_`, whose order and times show
 * what each attempt did. The service's own list of sockets and upgrades confirms it from the other
 * end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "internal/nuvik/notifier/internal_events.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "session/session_fixture.hpp"
#include "support/push_texts.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::await;
using parla_test::message_of;
using parla_test::run_on;
using parla_test::wait_until;
using Names = std::vector<std::string>;

// Long enough that no wait of the back-off ends while a test runs.
constexpr auto kEndlessUnit = std::chrono::minutes(10);

class SessionRecovery : public parla_test::SessionFixture {
protected:
    /// Writes "failed: <text>" for every `signaling_channel_exception` and "restored: <reason>"
    /// for every `signaling_channel_restored` into `links_`.
    void record_link_events() {
        // Both handlers copy the shared pointer, not `this`, so the log lives as long as any
        // handler that may still write to it.
        on_internal_event<zarvo::parla::signaling_channel_exception>(
            [links = links_](const zarvo::parla::signaling_channel_exception& e) {
                links->add(std::string("failed: ") + e.what());
            });
        on_internal_event<nuvik::signaling_channel_restored>(
            [links = links_](const nuvik::signaling_channel_restored& restored) {
                links->add("restored: " + restored.reason);
            });
    }

    /// The texts of the "Websocket Error! " lines, in order.
    std::vector<std::string> read_errors() const {
        // `rfind(prefix, 0)` can match at position 0 only, so this is a "starts with" test.
        // "Websocket Error! unknown exception" yields "unknown exception".
        static const std::string prefix = "Websocket Error! ";
        std::vector<std::string> texts;
        for (const auto& line : log_.lines()) {
            if (line.text.rfind(prefix, 0) == 0) {
                texts.push_back(line.text.substr(prefix.size()));
            }
        }
        return texts;
    }

    /// Waits until the service holds `count` WebSocket sessions and the last one received at
    /// least `messages` messages.
    bool wait_for_link(std::size_t count, std::size_t messages = 0,
                       std::chrono::milliseconds limit = 3s) const {
        return service_.wait_for_websockets(
            [count, messages](const auto& all) {
                // `count` must be at least 1, because it picks element `count - 1`. With (2, 1)
                // the second socket needs one message, and later sockets do not matter.
                return all.size() >= count && all[count - 1].received.size() >= messages;
            },
            limit);
    }

    /// Waits until the service's `index`th WebSocket session received a close with code 1000.
    bool wait_for_close(std::size_t index) const {
        return service_.wait_for_websockets(
            [index](const auto& all) {
                // `index` counts from 0, unlike `count` in `wait_for_link`. The size check comes
                // first because the socket may not exist yet.
                return all.size() > index && all[index].close_code == 1000;
            },
            3s);
    }

    const std::shared_ptr<parla_test::event_log> links_ = std::make_shared<parla_test::event_log>();
};

TEST_F(SessionRecovery, ALostLinkComesBackAtOnceAndSoDoesTheNextLoss) {
    use_backoff_unit(kEndlessUnit);
    constexpr auto period = 200ms;
    use_keep_alive_period(period);
    build_session();
    record_link_events();

    // With a unit of ten minutes, any wait before the first attempt would outlast the test, so a
    // restoration here proves that the attempt started at once.
    service_.drop_websockets();
    ASSERT_TRUE(links_->wait_for(1));
    const auto restored_at = links_->times().front();
    ASSERT_EQ(read_errors().size(), 1U);
    EXPECT_EQ(links_->names(), Names{"restored: " + read_errors().front()})
        << "no failure event, the reason of the failed read";
    ASSERT_TRUE(wait_for_link(2, 1));
    // The keep-alive period must start anew with the new link. The clock is read after the message
    // arrived, so a slow machine can only lengthen the measured time and never fails the check.
    EXPECT_GE(std::chrono::steady_clock::now() - restored_at, period);
    EXPECT_EQ(service_.websockets()[1].received.front(), R"({"type": "keep_alive"})");

    service_.drop_websockets();
    ASSERT_TRUE(links_->wait_for(2)) << "at once again";
    ASSERT_EQ(read_errors().size(), 2U);
    EXPECT_EQ(links_->names().back(), "restored: " + read_errors().back());
    // The handler has to be in place, and the third socket open, before the push; otherwise the
    // message could be missed.
    record<nuvik::ConferenceMessageReceived>("message");
    ASSERT_TRUE(wait_for_link(3));
    service_.push_websocket_message(parla_test::push_texts::conference_message);
    EXPECT_TRUE(events_->wait_for(1)) << "the new link is read";
}

TEST_F(SessionRecovery, EachFailedAttemptIsAnnouncedAndTheRestorationCarriesTheLast) {
    use_backoff_unit(50ms);
    build_session();
    record_link_events();
    service_.refuse_websocket_upgrades(401, 2);
    service_.drop_websockets();
    ASSERT_TRUE(links_->wait_for(2));
    // The third attempt comes four units after the second failure.
    service_.set_accept_mode(local_service::accept_mode::refuse);
    // The unit is 50 ms, so the switch to refusing had about 200 ms. The wait after this third
    // failure is eight units, which leaves about 400 ms to serve again.
    ASSERT_TRUE(links_->wait_for(3));
    service_.set_accept_mode(local_service::accept_mode::serve);
    ASSERT_TRUE(links_->wait_for(4));

    const Names names = links_->names();
    ASSERT_EQ(names.size(), 4U);
    EXPECT_NE(names[0], "failed: ");
    EXPECT_EQ(names[1], names[0]) << "both upgrades refused the same way";
    EXPECT_NE(names[2], names[0]) << "a refused connection";
    EXPECT_NE(names[2], "failed: ");
    EXPECT_EQ(names[3], "restored: " + names[2].substr(std::string("failed: ").size()));
    // The refused connection never got as far as an upgrade request, so it is missing from this
    // count.
    EXPECT_EQ(upgrades(), 4U) << "the first opening, two refused, the last";
}

TEST_F(SessionRecovery, TheWaitsFollowTheBackOffCycle) {
    constexpr auto unit = 25ms;
    use_backoff_unit(unit);
    build_session();
    record_link_events();
    service_.refuse_websocket_upgrades(401, 6);
    service_.drop_websockets();
    // The waits add up to 36 units, or 900 ms at 25 ms each, well inside the limit of 10 s.
    ASSERT_TRUE(links_->wait_for(7, 10s)) << "six failed attempts, then the restoration";

    // Waits after the first to the sixth failure, in units.
    const int schedule[] = {2, 4, 8, 16, 2, 4};
    const auto times = links_->times();
    for (std::size_t i = 0; i < 6; ++i) {
        // A gap holds the wait plus the time of the attempt itself, so only a lower bound is
        // exact. For `i` = 3 it is 16 units, 400 ms.
        EXPECT_GE(times[i + 1] - times[i], unit * schedule[i]) << "after failure " << i + 1;
    }
    // The lower bounds alone would also accept a wait that kept doubling to 32 units. Comparing
    // the gap after the fourth failure (16 units) with the one after the fifth (2 units) rules
    // that out.
    EXPECT_GT(times[4] - times[3], times[5] - times[4]) << "the cycle starts again";
    EXPECT_EQ(links_->names().back().rfind("restored: ", 0), 0U);
}

// A read that fails while the link still reports itself open would leave nothing reading it.
TEST_F(SessionRecovery, AReadThatFailsWhileTheLinkStaysOpenCountsAsALoss) {
    use_backoff_unit(kEndlessUnit);
    const struct {
        const char* name;
        std::exception_ptr error;
        std::string text;
    } cases[] = {
        {"a standard exception",
         std::make_exception_ptr(zarvo::parla::io_exception("read failed by the test")),
         "read failed by the test"},
        {"another error", std::make_exception_ptr(42), "unknown exception"},
    };
    record_link_events();
    // The handlers are registered once and the log is not cleared between cases, so the expected
    // number of entries keeps growing.
    std::size_t restorations = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the session is built, this is the index of its first socket. In the second
        // case it is 2: socket 2 must be closed, and four sockets must exist once its replacement
        // is open.
        const std::size_t links = service_.websockets().size();
        build_decorated_session();
        ASSERT_TRUE(run_on(queue(), [&] { return controls_->fail_pending_read(c.error); }));
        ASSERT_TRUE(links_->wait_for(++restorations));
        EXPECT_EQ(links_->names().back(), "restored: " + c.text);
        EXPECT_EQ(read_errors().back(), c.text);
        EXPECT_TRUE(wait_for_close(links)) << "the link given up is closed";
        ASSERT_TRUE(wait_for_link(links + 2));
        destroy_session();
    }
}

TEST_F(SessionRecovery, AWritePendingOnTheLostLinkDoesNotHoldTheNewOne) {
    use_backoff_unit(kEndlessUnit);
    use_keep_alive_period(30ms);
    // The hold is set before the session exists so that it catches the first write. The test then
    // waits until that write is really held before it fails the read.
    run_on(queue(), [this] { controls_->hold_writes(1); });
    build_decorated_session();
    record_link_events();
    ASSERT_TRUE(wait_until(
        [this] { return run_on(queue(), [this] { return controls_->held_writes(); }) == 1; }));
    run_on(queue(), [this] {
        controls_->fail_pending_read(
            std::make_exception_ptr(zarvo::parla::io_exception("lost by the test")));
    });
    ASSERT_TRUE(links_->wait_for(1));
    ASSERT_TRUE(wait_for_link(2, 1)) << "the first keep-alive on the new link";
    // The new link has already sent a keep-alive while the old write was still held. Finishing
    // that write now must not disturb the new link, hence the wait for further messages.
    run_on(queue(), [this] { controls_->release_writes(); });  // its link is gone
    EXPECT_TRUE(wait_for_link(2, 3)) << "the keep-alive goes on";
}

TEST_F(SessionRecovery, ATeardownDuringAWaitNeitherWaitsItOutNorClosesALink) {
    use_backoff_unit(kEndlessUnit);
    build_session();
    record_link_events();
    service_.refuse_websocket_upgrades(401, -1);
    service_.drop_websockets();
    // The session is now in the wait after a first failure, two units or twenty minutes long, so a
    // teardown that sat it out could not end in time.
    ASSERT_TRUE(links_->wait_for(1)) << "the first attempt failed";
    const auto ended = tear_down_session();
    EXPECT_TRUE(ended.resolved()) << message_of(ended.error);
    EXPECT_EQ(requests_to(kLogout).size(), 1U) << "logged out with the link down";
    const auto links = service_.websockets();
    // Refused upgrades add no socket, so only the dropped one is listed. It has no close code
    // because the session sent it no close.
    ASSERT_EQ(links.size(), 1U);
    EXPECT_EQ(links.front().close_code, std::nullopt) << "nothing to close";
}

TEST_F(SessionRecovery, NoAttemptStartsOnceTheTeardownBegan) {
    // The first wait is two units, 500 ms, so it runs out while the logout is still waiting for
    // its answer at 800 ms.
    use_backoff_unit(250ms);
    answer_logout(parla_test::logout_reply::ok, 800ms);  // longer than the wait
    build_session();
    record_link_events();
    service_.refuse_websocket_upgrades(401, -1);
    service_.drop_websockets();
    ASSERT_TRUE(links_->wait_for(1));
    auto ended = start_tearing_down_session();
    const std::size_t upgrades_at_teardown = run_on(queue(), [this] { return upgrades(); });
    ASSERT_TRUE(await(ended).resolved());
    // An attempt that must not happen gives nothing to wait for, so a stray one gets a short time
    // to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(upgrades(), upgrades_at_teardown);
    EXPECT_EQ(links_->names().size(), 1U) << links_->names().back();
}

TEST_F(SessionRecovery, AnAttemptStillConnectingAtTheTeardownEndsLaterAndTouchesNothing) {
    build_session();
    record_link_events();
    const std::size_t accepted = service_.accepted_connections();
    // Set before the drop, because the first attempt follows the loss without a wait.
    service_.set_accept_mode(local_service::accept_mode::stall);
    service_.drop_websockets();
    ASSERT_TRUE(service_.wait_for_accepted(accepted + 1, 3s)) << "the attempt is connecting";
    // The logout needs a service that answers. The connection already accepted stays stalled until
    // it is reset below.
    service_.set_accept_mode(local_service::accept_mode::serve);
    const auto ended = tear_down_session();
    EXPECT_TRUE(ended.resolved()) << message_of(ended.error);
    service_.reset_connections();  // the stalled attempt fails now
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(links_->names(), Names{});
}

class SessionRecoveryLateLink : public SessionRecovery,
                                public ::testing::WithParamInterface<std::chrono::milliseconds> {};

// The upgrade is answered during the logout (delayed longer than the upgrade), or after the
// session was deleted (not delayed).
TEST_P(SessionRecoveryLateLink, ALinkThatArrivesOnceTheTeardownBeganIsClosed) {
    answer_logout(parla_test::logout_reply::ok, GetParam());
    build_session();
    record_link_events();
    // Set only after the session is built, so the opening upgrade is not delayed. The answer comes
    // after 500 ms: about a second before a logout reply delayed by 1500 ms, or after a teardown
    // whose logout is answered at once.
    service_.delay_websocket_upgrades(500ms);
    service_.drop_websockets();
    ASSERT_TRUE(wait_until([this] { return upgrades() == 2; })) << "the attempt is waiting";
    const auto ended = tear_down_session();
    EXPECT_TRUE(ended.resolved()) << message_of(ended.error);
    // Socket 0 is the dropped one, so index 1 is the late link. It must get a proper close even
    // when the session is already gone.
    EXPECT_TRUE(wait_for_close(1));
    EXPECT_EQ(links_->names(), Names{}) << "no restoration";
}

INSTANTIATE_TEST_SUITE_P(LogoutDelays, SessionRecoveryLateLink, ::testing::Values(1500ms, 0ms),
                         [](const auto& delay) {
                             return delay.param.count() > 0 ? "DuringTheLogout"
                                                            : "AfterTheDeletion";
                         });

}  // namespace
