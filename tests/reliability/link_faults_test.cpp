// Faults of the signalling link of an open session, through the public interface: drops and
// refused upgrades across the whole back-off cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "reliability/reliability_fixture.hpp"

namespace {

using namespace std::chrono_literals;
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

}  // namespace
