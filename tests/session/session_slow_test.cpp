/*
 * Runs sessions on their default timing, with no period shortened, so the waits here are real
 * seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/nuvik/notifier/internal_events.hpp"
#include "session/session_fixture.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace std::chrono_literals;

class SessionKeepAlive : public parla_test::SessionFixture {};
using SessionRecoverySlow = SessionKeepAlive;

TEST_F(SessionKeepAlive, TheFirstKeepAliveComesThirtySecondsAfterConstruction) {
    build_session();
    ASSERT_TRUE(wait_for_received(1, 45s));
    EXPECT_GE(std::chrono::steady_clock::now() - built_at_, 30s);
    EXPECT_EQ(received(), std::vector<std::string>{R"({"type": "keep_alive"})"});
}

// The first three attempts on the real back-off unit of 1 s: at once, 2 s and 4 s later.
TEST_F(SessionRecoverySlow, ReconnectionAttemptsWaitTwoThenFourSeconds) {
    build_session();
    record<zarvo::parla::signaling_channel_exception>("failed");
    record<nuvik::signaling_channel_restored>("restored");
    // Set before the links are dropped, so the first reconnection attempt is already refused. Two
    // refusals give two "failed" events, and the third attempt gives "restored".
    service_.refuse_websocket_upgrades(401, 2);
    service_.drop_websockets();
    // The waits add up to 6 s, which leaves 9 s spare.
    ASSERT_TRUE(events_->wait_for(3, 15s));
    EXPECT_EQ(events_->names(), (std::vector<std::string>{"failed", "failed", "restored"}));
    const auto times = events_->times();
    EXPECT_GE(times[1] - times[0], 2s);
    EXPECT_GE(times[2] - times[1], 4s);
}

}  // namespace
