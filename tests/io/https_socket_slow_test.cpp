// Cases that take the real 10 s and 30 s limits of the HTTPS socket and its connection chain.
// Each limit is checked from below; from above only by the wait for the outcome, which is
// generous, since a loaded machine (or a sanitizer) may end a request late but never early.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "io/https_fixture.hpp"
#include "zarvo/parla/exception.hpp"

namespace parla_test {
namespace {

using local_service::reply;
using clock_type = std::chrono::steady_clock;
using HttpsSocketSlowTest = HttpsFixture;

TEST_F(HttpsSocketSlowTest, RefusedConnectionsAreRetriedForTenSecondsThenTheRequestFails) {
    connect();
    service().set_accept_mode(local_service::accept_mode::refuse);
    service().reset_connections();

    const auto started = clock_type::now();
    const auto failed = send(get("/never"), 15s);
    const auto elapsed = clock_type::now() - started;
    ASSERT_FALSE(failed.resolved());
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(failed.error));
    EXPECT_FALSE(holds<zarvo::parla::security_check_exception>(failed.error))
        << describe(failed.error);
    EXPECT_GE(elapsed, 10s);
    EXPECT_TRUE(
        log_.contains("HTTP request failed after unsuccessful attempts to connect socket: " +
                      describe(failed.error)));

    // Every 50 ms for the first 4 s, every 500 ms after that: no gap is shorter than its
    // phase's, and each phase makes a good share of its attempts (80 and 12 on an idle
    // machine), which it could not if its gaps were the other phase's.
    const auto attempts = log_.lines_equal("Attempting to connect...");
    std::size_t fast = 0;
    std::size_t slow = 0;
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        const auto since_start = attempts[i].when - started;
        const auto gap = attempts[i].when - attempts[i - 1].when;
        if (since_start < 3900ms) {
            EXPECT_GE(gap, 45ms);
            ++fast;
        } else if (since_start > 4700ms) {
            EXPECT_GE(gap, 450ms);
            ++slow;
        }
    }
    EXPECT_GT(fast, 30U);
    EXPECT_GE(slow, 6U);
}

TEST_F(HttpsSocketSlowTest, APeerThatCutsEveryWriteEndsTheRequestAfterTenSeconds) {
    service().add_route("POST", "/upload", reply{201, {}, "", {}});
    connect();
    service().reset_request_writes(-1);
    nuvik::request upload("/upload", method::POST);
    upload.set_body(std::string(16 * 1024 * 1024, 'u'));

    const auto started = clock_type::now();
    const auto failed = send(std::move(upload), 20s);
    const auto elapsed = clock_type::now() - started;
    ASSERT_FALSE(failed.resolved()) << "still in flight after 20 s";
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(failed.error));
    EXPECT_GE(elapsed, 10s);
    EXPECT_TRUE(log_.contains("HTTP request https://localhost/upload failed in write: " +
                              describe(failed.error)));
    const auto received = service().requests();
    EXPECT_GT(received.size(), 2U);
    for (const auto& each : received) {
        EXPECT_FALSE(each.complete);
    }
}

TEST_F(HttpsSocketSlowTest, ARequestAfterAReadTimeoutReconnectsAndSucceeds) {
    service().add_route("GET", "/stalled", reply{200, {}, "too late", 15s});
    service().add_route("GET", "/fine", reply{200, {}, "fine", {}});
    connect();

    const auto started = clock_type::now();
    const auto timed_out = send(get("/stalled"), 15s);
    const auto elapsed = clock_type::now() - started;
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(timed_out.error));
    EXPECT_GE(elapsed, 10s);

    expect_fine_on_a_new_connection();
}

TEST_F(HttpsSocketSlowTest, AHandshakeThatIsNeverAnsweredFailsAfterThirtySeconds) {
    service().set_accept_mode(local_service::accept_mode::stall);
    const auto started = clock_type::now();
    const auto created = try_connect("https://localhost", 40s);
    const auto elapsed = clock_type::now() - started;
    EXPECT_TRUE(holds<zarvo::parla::security_check_exception>(created.error))
        << describe(created.error);
    EXPECT_GE(elapsed, 30s);
}

}  // namespace
}  // namespace parla_test
