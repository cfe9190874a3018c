// The socket pool's collection of idle sockets, with its real 5 s period. The collector runs
// 5 s, 10 s, ... after the first reply; each step of a test lies seconds away from a run, and
// times are checked from below only, since a loaded machine may run the collector late but
// never early.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "io/pool_fixture.hpp"

namespace parla_test {
namespace {

using local_service::reply;
using clock_type = std::chrono::steady_clock;
using SocketPoolSlowTest = PoolFixture;

const std::string kCollectedSlot0 = "Garbage-colleting the socket in slot 0";

TEST_F(SocketPoolSlowTest, AnIdleSocketIsMarkedByOneRunAndClosedByTheNext) {
    ASSERT_TRUE(send(get("/once")).resolved());
    const auto replied = clock_type::now();
    std::this_thread::sleep_until(replied + 7s);  // after the run that marks it
    EXPECT_FALSE(log_.contains(kCollectedSlot0)) << "closed by the first run";
    ASSERT_TRUE(log_.wait_for(kCollectedSlot0, 12s));
    const auto collected = log_.lines_equal(kCollectedSlot0).at(0).when - replied;
    EXPECT_GE(collected, 7s);

    // The slot is free again: the next request opens a new connection in it.
    const auto again = send(get("/again"));
    ASSERT_TRUE(again.resolved()) << describe(again.error);
    EXPECT_EQ(created_in(0), 2U);
    EXPECT_NE(connection_of("/again"), connection_of("/once"));
}

TEST_F(SocketPoolSlowTest, ASocketLentBetweenTwoRunsIsNotClosedByTheSecond) {
    ASSERT_TRUE(send(get("/first")).resolved());
    const auto first_reply = clock_type::now();
    std::this_thread::sleep_until(first_reply + 6s);  // after the run that marked it
    ASSERT_TRUE(send(get("/second")).resolved());
    const auto second_reply = clock_type::now();

    std::this_thread::sleep_until(first_reply + 11s);  // after the run that would have closed it
    EXPECT_FALSE(log_.contains(kCollectedSlot0));
    ASSERT_TRUE(log_.wait_for(kCollectedSlot0, 6s));
    const auto collected = log_.lines_equal(kCollectedSlot0).at(0).when - second_reply;
    EXPECT_GE(collected, 5s);
    EXPECT_EQ(connection_of("/first"), connection_of("/second"));
}

TEST_F(SocketPoolSlowTest, AnIdleSocketIsPreferredToAFreeSlotBelowIt) {
    // Both well within the sockets' 10 s read deadline.
    service().add_route("GET", "/long", reply{200, {}, "", 6s});
    service().add_route("GET", "/medium", reply{200, {}, "", 7500ms});
    std::vector<std::future<outcome<nuvik::response>>> sent;
    run_on(queue(), [&] {
        for (const char* target : {"/fast?slot=0", "/fast?slot=1", "/medium"}) {
            sent.push_back(follow(pool_->make_request(get(target))));
        }
    });
    ASSERT_TRUE(await(sent[0]).resolved());
    const auto started = clock_type::now();
    ASSERT_TRUE(await(sent[1]).resolved());
    // Slot 1 stays idle and is closed by the second run (10 s). Slot 2 goes idle at 7.5 s,
    // between the runs, and is only marked. Slot 0 is lent again at 7 s, until 13 s, so that
    // it is busy when the second run has closed slot 1.
    std::this_thread::sleep_until(started + 7s);
    sent.push_back(start(get("/long")));
    ASSERT_TRUE(log_.wait_for("Garbage-colleting the socket in slot 1", 10s));
    const auto quick = send(get("/quick"));
    ASSERT_TRUE(quick.resolved()) << describe(quick.error);
    EXPECT_EQ(connection_of("/quick"), connection_of("/medium"));
    EXPECT_EQ(connection_of("/long"), connection_of("/fast?slot=0"));
    EXPECT_EQ(created_in(1), 1U);
    EXPECT_EQ(service().connections().size(), 3U);
    for (std::size_t i = 2; i < sent.size(); ++i) {  // "/medium" and "/long"
        const auto done = await(sent[i], 8s);
        EXPECT_TRUE(done.resolved()) << describe(done.error);
    }
}

}  // namespace
}  // namespace parla_test
