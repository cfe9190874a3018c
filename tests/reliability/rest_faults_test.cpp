// Faults of the REST calls of an open session, through the public interface: connections cut
// between calls, an oversized reply, and failing configuration replies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "internal/nuvik/components/telemetry_timing.hpp"
#include "reliability/reliability_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::holds;
using parla_test::message_of;

// Injects faults into the REST calls of an open session and checks that only the affected call
// suffers. Connection ids recorded by the service tell a reused connection from a new one, so a
// test notes the id before it makes the next call. Each test ends with a delivered push and a
// clean close, which shows that the session outlived the fault.
class RestFaults : public parla_test::ReliabilityFixture {
protected:
    // The shortened telemetry second outlives a test body that a failed ASSERT leaves early, so it
    // is undone here, after TearDown has destroyed the library.
    ~RestFaults() override { nuvik::telemetry_timing::restore_defaults(); }

    /// The id of the connection that carried the last subscription request.
    std::uint64_t last_subscription_connection() const {
        const auto all = subscriptions();
        return all.empty() ? 0 : all.back().connection;
    }

    /// Waits until the service no longer holds connection `id`.
    bool wait_until_closed(std::uint64_t id) const {
        // The connection must be listed and marked as not open. An id the service never recorded,
        // such as the 0 for "no request yet", times out after 3 s instead of passing as closed.
        return service_.wait_for_connections(
            [id](const auto& all) {
                for (const auto& each : all) {
                    if (each.id == id) {
                        return !each.open;
                    }
                }
                return false;
            },
            3s);
    }
};

TEST_F(RestFaults, ConnectionsResetBetweenCallsAreReplacedByTheNextCall) {
    use_backoff_unit(20ms);
    open_session();
    ASSERT_TRUE(subscribe().resolved());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::uint64_t before = last_subscription_connection();
        service_.reset_connections();
        // Without this wait the next call could race the reset and the id check would prove
        // nothing.
        ASSERT_TRUE(wait_until_closed(before));
        const auto next = subscribe();
        EXPECT_TRUE(next.resolved()) << message_of(next.error);
        EXPECT_NE(last_subscription_connection(), before) << "on a new connection";
    }
    // The reset may take the WebSocket too, and `push_is_delivered` fails at once when no session
    // is open to push to.
    ASSERT_TRUE(service_.wait_for_websockets(
        [](const auto& all) { return !all.empty() && all.back().open; }, 3s));
    EXPECT_TRUE(push_is_delivered());
    EXPECT_TRUE(close().resolved());
}

TEST_F(RestFaults, AnOversizedReplyFailsItsCallAndItsConnectionIsNotReused) {
    open_session();
    // Past the socket's 8 MiB limit of a reply body.
    answer_subscriptions(local_service::reply{200, {}, std::string(9 * 1024 * 1024, 'x'), {}});
    // The 9 MiB body takes longer to transfer than an empty reply, hence more than the default 5
    // s.
    const auto failed = subscribe(15s);
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(failed.error)) << message_of(failed.error);
    const std::uint64_t oversized = last_subscription_connection();
    EXPECT_TRUE(wait_until_closed(oversized)) << "the rest of the body is never read as a reply";

    answer_subscriptions(local_service::reply{});
    const auto next = subscribe();
    EXPECT_TRUE(next.resolved()) << message_of(next.error);
    EXPECT_NE(last_subscription_connection(), oversized);
    EXPECT_TRUE(push_is_delivered());
    EXPECT_TRUE(close().resolved());
}

TEST_F(RestFaults, AFailedConfigurationIsLoggedAndNotRenewed) {
    // A renewal would come within a few of these seconds.
    nuvik::telemetry_timing::set_second(10ms);
    for (const unsigned status : {500U, 503U}) {
        SCOPED_TRACE(status);
        service_.add_route("GET", kTelemetryConfiguration,
                           local_service::reply{status, {}, "", {}});
        // Requests add up over both passes, so the 503 pass must count from what the 500 pass
        // left.
        const std::size_t asked = requests_to(kTelemetryConfiguration).size();
        open_session();
        EXPECT_EQ(lines_equal(std::string(kTelemetryNotConfigured) +
                              "Unexpected http status code: " + std::to_string(status)),
                  1U);
        EXPECT_TRUE(subscribe().resolved()) << "the session works without telemetry";
        // At 10 ms per telemetry second this spans 20 of them.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(requests_to(kTelemetryConfiguration).size(), asked + 1) << "no renewal";
        EXPECT_TRUE(push_is_delivered());
        EXPECT_TRUE(close().resolved());
    }
}

}  // namespace
