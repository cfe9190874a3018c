// Faults of the signalling link of an open session, through the public interface: drops and
// refused upgrades across the whole back-off cycle, and a certificate from an unknown root
// while the session runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "reliability/reliability_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::holds;
using parla_test::message_of;
using LinkFaults = parla_test::ReliabilityFixture;

TEST_F(LinkFaults, RefusedUpgradesRunThroughTheBackOffCycleWhileRestCallsWork) {
    constexpr auto unit = 50ms;
    use_backoff_unit(unit);
    open_session();
    const std::size_t first = upgrade_requests().size();  // the first after the drop
    // Waits after the first to the sixth failure, in units: the whole cycle, then its start.
    const int schedule[] = {2, 4, 8, 16, 2, 4};
    constexpr std::size_t refusals = std::size(schedule);
    service_.refuse_websocket_upgrades(401, static_cast<int>(refusals));
    service_.drop_websockets();

    ASSERT_TRUE(failures_->wait_for(2, 5s));
    EXPECT_TRUE(subscribe().resolved()) << "a REST call during the outage";
    ASSERT_TRUE(events_->wait_for(1, 20s)) << "the link never came back";

    EXPECT_EQ(failures_->names().size(), refusals) << "one event per failed attempt";
    for (const auto& text : failures_->names()) {
        EXPECT_EQ(text, failures_->names().front()) << "every upgrade refused alike";
    }
    EXPECT_NE(failures_->names().front(), "");
    const auto upgrades = upgrade_requests();
    ASSERT_EQ(upgrades.size(), first + refusals + 1) << "refused attempts, then the one accepted";
    for (std::size_t i = 0; i < refusals; ++i) {
        const auto gap = upgrades[first + i + 1].received_at - upgrades[first + i].received_at;
        const auto wait = unit * schedule[i];
        EXPECT_GE(gap, wait) << "after failure " << i + 1;
        EXPECT_LT(gap, wait + 5s) << "after failure " << i + 1;
    }

    ASSERT_TRUE(service_.wait_for_websockets(
        [](const auto& all) { return !all.empty() && all.back().open; }, 3s));
    EXPECT_TRUE(push_is_delivered());
    EXPECT_TRUE(subscribe().resolved());
    EXPECT_TRUE(close().resolved());
}

TEST_F(LinkFaults, ACertificateFromAnUnknownRootFailsEveryCallUntilItIsSwitchedBack) {
    use_backoff_unit(20ms);
    open_session();
    ASSERT_TRUE(subscribe().resolved());
    const auto known = handshaken();
    const std::size_t requests_before = service_.requests().size();

    service_.set_identity(local_service::certificate::unknown_ca);
    service_.reset_connections();  // the WebSocket's among them
    ASSERT_TRUE(failures_->wait_for(1, 5s));
    for (int i = 0; i < 2; ++i) {
        const auto failed = subscribe(15s);
        EXPECT_TRUE(holds<zarvo::parla::security_check_exception>(failed.error))
            << message_of(failed.error);
    }

    // With no REST call under way, every connection the service meets is a re-creation of the
    // WebSocket, and each failed one reaches the application, at most one still on its way.
    const std::size_t accepted = service_.accepted_connections();
    const std::size_t failed = failures_->names().size();
    ASSERT_TRUE(failures_->wait_for(failed + 3, 10s));
    const std::size_t attempts = service_.accepted_connections() - accepted;
    const std::size_t reported = failures_->names().size() - failed;
    EXPECT_GE(attempts, reported);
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
