// Faults that only the library's real limits end: the HTTPS socket's 10 s budget for resending
// a request and its 10 s read deadline, the connection chain's 30 s deadline, and the
// WebSocket's 30 s idle limit. Each limit is checked from below; from above only by the
// watchdog, which is generous, since a loaded machine may end a wait late but never early.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "reliability/reliability_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::holds;
using parla_test::message_of;
using LibraryLimits = parla_test::ReliabilityFixture;
using clock_type = std::chrono::steady_clock;

bool link_open(const local_service::server& service) {
    return service.wait_for_websockets(
        [](const auto& all) { return !all.empty() && all.back().open; }, 5s);
}

TEST_F(LibraryLimits, WritesCutForLongerThanTheBudgetFailTheCallAndTheNextSucceeds) {
    open_session();
    // Some 16 MB of body, more than the kernel's buffers take in, so that each cut meets the
    // write rather than the read of the reply.
    std::vector<subscription> many(250000, subscription{std::string(40, 'a')});
    service_.reset_request_writes(-1);
    const auto started = clock_type::now();
    const auto failed = within(sessions().subscribe(many), 25s);
    const auto elapsed = clock_type::now() - started;
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(failed.error)) << message_of(failed.error);
    EXPECT_GE(elapsed, 10s);
    const auto sent = subscriptions();
    EXPECT_GT(sent.size(), 2U) << "resent within the budget";
    for (const auto& each : sent) {
        EXPECT_FALSE(each.complete);
    }

    service_.reset_request_writes(0);
    const auto next = subscribe();
    EXPECT_TRUE(next.resolved()) << message_of(next.error);
    EXPECT_TRUE(push_is_delivered());
    EXPECT_TRUE(close().resolved());
}

TEST_F(LibraryLimits, AReplyHeldPastTheReadDeadlineFailsTheCallAndTheNextUsesANewConnection) {
    open_session();
    answer_subscriptions(local_service::reply{200, {}, "", 15s});
    const auto started = clock_type::now();
    const auto failed = subscribe(25s);
    EXPECT_GE(clock_type::now() - started, 10s);
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(failed.error)) << message_of(failed.error);
    const std::uint64_t held = subscriptions().back().connection;

    answer_subscriptions(local_service::reply{});
    const auto next = subscribe();
    EXPECT_TRUE(next.resolved()) << message_of(next.error);
    EXPECT_NE(subscriptions().back().connection, held);
    EXPECT_TRUE(push_is_delivered());
    EXPECT_TRUE(close().resolved());
}

TEST_F(LibraryLimits, AConnectionNeverAnsweredFailsTheCallAtTheChainsDeadline) {
    use_backoff_unit(20ms);
    open_session();
    service_.set_accept_mode(local_service::accept_mode::stall);
    service_.reset_connections();
    const auto started = clock_type::now();
    const auto failed = subscribe(45s);
    EXPECT_GE(clock_type::now() - started, 30s);
    // The service took the connection but never answers the handshake, which the deadline
    // ends: a failed handshake, whatever its cause, is a failed security check.
    EXPECT_TRUE(holds<zarvo::parla::security_check_exception>(failed.error))
        << message_of(failed.error);
    EXPECT_TRUE(failures_->wait_for(1, 5s)) << "the WebSocket's re-creation, stalled alike, failed";

    service_.set_accept_mode(local_service::accept_mode::serve);
    service_.reset_connections();  // the stalled ones, the WebSocket's attempt among them
    const auto next = subscribe();
    EXPECT_TRUE(next.resolved()) << message_of(next.error);
    ASSERT_TRUE(events_->wait_for(1, 10s)) << "the link never came back";
    ASSERT_TRUE(link_open(service_));
    EXPECT_TRUE(push_is_delivered());
    EXPECT_TRUE(close().resolved());
}

TEST_F(LibraryLimits, ASilentWebSocketIsEndedByItsIdleLimitAndReplaced) {
    open_session();
    service_.silence_new_websockets(true);
    service_.drop_websockets();
    ASSERT_TRUE(events_->wait_for(1, 5s)) << "restored at once, on a silent session";
    ASSERT_TRUE(service_.wait_for_websockets([](const auto& all) { return all.size() == 2; }, 5s));
    const auto silent_from = clock_type::now();
    service_.silence_new_websockets(false);

    ASSERT_TRUE(events_->wait_for(2, 50s)) << "the silent session was never given up";
    EXPECT_GE(clock_type::now() - silent_from, 30s - 1s) << "not before the idle limit";
    ASSERT_TRUE(service_.wait_for_websockets(
        [](const auto& all) { return all.size() == 3 && all.back().open; }, 5s));
    EXPECT_TRUE(push_is_delivered());
    EXPECT_TRUE(subscribe().resolved());
    EXPECT_TRUE(close().resolved());
}

}  // namespace
