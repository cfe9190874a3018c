// Cases that take the WebSocket's real 30 s handshake and idle limits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "io/websocket_fixture.hpp"
#include "zarvo/parla/exception.hpp"

namespace parla_test {
namespace {

using WebsocketSlowTest = WebsocketFixture;
using clock_type = std::chrono::steady_clock;
using local_service::websocket_record;

// The read stays pending for 34 s, and a message pushed afterwards must still complete that same
// read.
TEST_F(WebsocketSlowTest, KeepAlivePingsHoldAnIdleConnectionOpenPastThirtySeconds) {
    open();
    const auto opened = clock_type::now();
    auto pending = start_read();
    // A ping after 15 s of silence, answered, and again; the TCP deadline of the connection
    // set-up (30 s from the connect) must not end the connection either.
    EXPECT_EQ(pending.wait_for(34s), std::future_status::timeout);
    EXPECT_TRUE(is_open());
    const auto session = service().websockets().at(0);
    // Pings after about 15 s and 30 s make two within the 34 s wait; a third is tolerated for
    // timing.
    EXPECT_GE(session.pings, 2U);
    EXPECT_LE(session.pings, 3U);
    EXPECT_TRUE(session.open);

    service().push_websocket_message("still here");
    const auto read = await(pending);
    ASSERT_TRUE(read.resolved()) << describe(read.error);
    EXPECT_EQ(*read.value, "still here");
    EXPECT_GE(clock_type::now() - opened, 34s);
}

TEST_F(WebsocketSlowTest, APeerThatAnswersNoPingFailsTheReadAfterThirtySeconds) {
    // Set before open() so that the session is silent from its start.
    service().silence_new_websockets(true);
    open();
    const auto started = clock_type::now();
    auto pending = start_read();
    // The 40 s wait is longer than the 33 s bound below, so a late failure is measured instead of
    // cut off.
    const auto read = await(pending, 40s);
    const auto elapsed = clock_type::now() - started;
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(read.error)) << describe(read.error);
    EXPECT_GE(elapsed, 29s);
    EXPECT_LT(elapsed, 33s);
    EXPECT_FALSE(is_open());

    auto shut = start_shutdown();
    EXPECT_TRUE(await(shut).resolved());
    EXPECT_TRUE(log_.contains("Websocket has already been force-closed"));
}

TEST_F(WebsocketSlowTest, AnUpgradeThatIsNeverAnsweredFailsAfterThirtySeconds) {
    // Keeping the upgrade requests here leaves them neither answered nor destroyed while the
    // client waits for its limit.
    std::vector<std::shared_ptr<local_service::upgrade_request>> held;
    service().set_upgrade_handler([&held](local_service::upgrade_request&& upgrade) {
        held.push_back(std::make_shared<local_service::upgrade_request>(std::move(upgrade)));
    });
    const auto started = clock_type::now();
    const auto opened = try_open(kSessionAddress, {}, 40s);
    const auto elapsed = clock_type::now() - started;
    EXPECT_TRUE(holds<zarvo::parla::signaling_channel_exception>(opened.error))
        << describe(opened.error);
    EXPECT_GE(elapsed, 29s);
    EXPECT_LT(elapsed, 33s);
    // The handler refers to held, a local of this test, while the service is a fixture member that
    // outlives it. Stopping the service here, with held still alive, keeps the handler from
    // running on a dead vector.
    service().stop();
}

}  // namespace
}  // namespace parla_test
