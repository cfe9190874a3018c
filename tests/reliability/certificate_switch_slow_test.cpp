// The service's certificate switched to one from an unknown root while a session runs, through
// the public interface: the calls and the signalling link fail, nothing is sent over a
// connection whose certificate failed, and switching back restores both. Slow: a REST call
// fails only once its socket's 10 s budget for reconnecting is spent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "reliability/reliability_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::holds;
using parla_test::message_of;
using CertificateSwitch = parla_test::ReliabilityFixture;

TEST_F(CertificateSwitch, ACertificateFromAnUnknownRootFailsEveryCallUntilItIsSwitchedBack) {
    use_backoff_unit(20ms);
    open_session();
    ASSERT_TRUE(subscribe().resolved());
    const auto known = handshaken();
    const std::size_t requests_before = service_.requests().size();

    service_.set_identity(local_service::certificate::unknown_ca);
    service_.reset_connections();  // the WebSocket's among them
    ASSERT_TRUE(failures_->wait_for(1, 5s));
    // The pool's socket reconnects for its 10 s budget, then fails with the last attempt's
    // error.
    const auto refused = subscribe(20s);
    EXPECT_TRUE(holds<zarvo::parla::security_check_exception>(refused.error))
        << message_of(refused.error);

    // With no REST call under way, every connection the service meets is a re-creation of the
    // WebSocket, and each failed one reaches the application: the counts differ at most by an
    // attempt under way at either end of the count.
    const std::size_t accepted = service_.accepted_connections();
    const std::size_t failed = failures_->names().size();
    ASSERT_TRUE(failures_->wait_for(failed + 3, 10s));
    const std::size_t attempts = service_.accepted_connections() - accepted;
    const std::size_t reported = failures_->names().size() - failed;
    EXPECT_GE(attempts + 1, reported);
    EXPECT_LE(attempts, reported + 1);
    for (const auto& text : failures_->names()) {
        EXPECT_EQ(text, failures_->names().front());
    }
    EXPECT_EQ(service_.requests().size(), requests_before)
        << "nothing was sent over a connection whose certificate failed";
    EXPECT_EQ(handshaken(), known);
    EXPECT_EQ(events_->names().size(), 0U) << "not restored meanwhile";

    service_.set_identity(local_service::certificate::localhost);
    ASSERT_TRUE(events_->wait_for(1, 5s)) << "the link never came back";
    ASSERT_TRUE(service_.wait_for_websockets(
        [](const auto& all) { return !all.empty() && all.back().open; }, 3s));
    EXPECT_TRUE(subscribe().resolved());
    EXPECT_TRUE(push_is_delivered());
    EXPECT_TRUE(close().resolved());
}

}  // namespace
