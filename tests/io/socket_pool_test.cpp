// The socket pool against the local service: lending slots, creation failures, shutdown.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "io/pool_fixture.hpp"
#include "zarvo/parla/exception.hpp"

namespace parla_test {
namespace {

using local_service::reply;
using SocketPoolTest = PoolFixture;
using events = std::vector<std::string>;

TEST_F(SocketPoolTest, ASecondRequestAfterTheFirstReusesSlotZero) {
    service().add_route("GET", "/first", reply{200, {}, "one", {}});
    const auto first = send(get("/first"));
    ASSERT_TRUE(first.resolved()) << describe(first.error);
    EXPECT_EQ(first.value->body, "one");
    // "/second" has no route, but the service's 404 is a reply like any other and resolves the
    // request.
    const auto second = send(get("/second"));
    ASSERT_TRUE(second.resolved()) << describe(second.error);
    EXPECT_EQ(second.value->status, 404);

    EXPECT_EQ(created_in(0), 1U);
    EXPECT_EQ(service().connections().size(), 1U);
    // Slot and connection go together: one creation in slot 0 and one connection served both
    // requests.
    EXPECT_EQ(connection_of("/first"), connection_of("/second"));
}

TEST_F(SocketPoolTest, EightRequestsFillTheSlotsAndANinthIsRefused) {
    service().add_route("GET", "/slow", reply{200, {}, "late", 300ms});
    std::vector<std::future<outcome<nuvik::response>>> sent;
    std::future<outcome<nuvik::response>> ninth;
    bool full = false;
    // All nine calls are made in one task, so no reply can free a slot between them.
    run_on(queue(), [&] {
        for (int i = 0; i < 8; ++i) {
            sent.push_back(follow(pool_->make_request(get("/slow"))));
        }
        // Read before the ninth call, so it shows that eight requests alone fill the pool.
        full = pool_->all_busy();
        ninth = follow(pool_->make_request(get("/slow")));
    });
    EXPECT_TRUE(full);
    const auto refused = await(ninth);
    // The pool itself does not queue: with no slot left it fails the request, and the eight in
    // flight are not disturbed.
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(refused.error));
    EXPECT_EQ(describe(refused.error), "Socket busy");

    for (auto& each : sent) {
        const auto done = await(each);
        ASSERT_TRUE(done.resolved()) << describe(done.error);
        EXPECT_EQ(done.value->body, "late");
    }
    std::set<std::uint64_t> connections;
    for (const auto& each : service().requests()) {
        connections.insert(each.connection);
    }
    // Eight distinct connections for eight recorded requests mean that none was shared.
    EXPECT_EQ(connections.size(), 8U);
    for (std::size_t slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(created_in(slot), 1U) << slot;
    }
    // The sockets are still open, but idle ones do not count as busy.
    EXPECT_FALSE(run_on(queue(), [this] { return pool_->all_busy(); }));
}

TEST_F(SocketPoolTest, TheLowestIdleSocketIsLentBeforeANewOneIsOpened) {
    service().add_route("GET", "/hold", reply{200, {}, "", 200ms});
    std::vector<std::future<outcome<nuvik::response>>> sent;
    // Started in one task, the three requests overlap and have to take slots 0, 1 and 2. The query
    // gives each its own target, by which connection_of can tell them apart.
    run_on(queue(), [&] {
        for (int slot = 0; slot < 3; ++slot) {
            sent.push_back(follow(pool_->make_request(get("/open?slot=" + std::to_string(slot)))));
        }
    });
    for (auto& each : sent) {
        ASSERT_TRUE(await(each).resolved());
    }

    // Slots 0 to 2 idle: slot 0 goes first, then, while it is lent, slot 1.
    auto held = start(get("/hold"));
    // Three opening requests and "/hold" make four. Only once "/hold" has arrived is it certain
    // that slot 0 is lent when "/quick" is sent.
    ASSERT_TRUE(service().wait_for_requests(4, 2s));
    const auto quick = send(get("/quick"));
    ASSERT_TRUE(quick.resolved()) << describe(quick.error);
    ASSERT_TRUE(await(held).resolved());

    EXPECT_EQ(connection_of("/hold"), connection_of("/open?slot=0"));
    EXPECT_EQ(connection_of("/quick"), connection_of("/open?slot=1"));
    // With slots 1 and 2 idle, "/quick" must not open a socket in slot 3.
    EXPECT_EQ(created_in(3), 0U);
    EXPECT_EQ(service().connections().size(), 3U);
}

TEST_F(SocketPoolTest, AFailedCreationFreesTheSlotForTheNextRequest) {
    service().set_accept_mode(local_service::accept_mode::refuse);
    const auto refused = send(get("/never"));
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(refused.error));
    // The log line for a new socket is written only for a successful creation, so the refused
    // attempt leaves the count at 0.
    EXPECT_EQ(created_in(0), 0U);
    EXPECT_FALSE(run_on(queue(), [this] { return pool_->all_busy(); }));

    service().set_accept_mode(local_service::accept_mode::serve);
    const auto answered = send(get("/later"));
    ASSERT_TRUE(answered.resolved()) << describe(answered.error);
    // The new socket is in slot 0 again: the failed creation did not keep the slot.
    EXPECT_EQ(created_in(0), 1U);
}

TEST_F(SocketPoolTest, ShutdownLetsTheRequestInFlightFinishThenClosesItsSocket) {
    service().add_route("GET", "/slow", reply{200, {}, "finished", 200ms});
    ASSERT_TRUE(send(get("/warm-up")).resolved());  // an idle socket in slot 0
    // The callbacks write to this on the queue's thread, so the test reads it through run_on only.
    events log;
    // One task holds all the calls, so both shutdowns begin before any reply is handled.
    run_on(queue(), [&] {
        // Takes the idle socket in slot 0, which is then lent, so the next request needs a new one
        // in slot 1.
        pool_->make_request(get("/slow"))
            .then([&](nuvik::response&& answer) { log.push_back("reply " + answer.body); })
            .on_error([&](std::exception_ptr&& e) { log.push_back("error " + message_of(e)); });
        pool_->make_request(get("/second"))
            .then([&](nuvik::response&&) { log.push_back("second: reply"); })
            .on_error([&](std::exception_ptr&& e) { log.push_back("second: " + message_of(e)); });
        pool_->shutdown().then([&] { log.push_back("shut down"); });
        pool_->make_request(get("/after"))
            .then([&](nuvik::response&&) { log.push_back("after: reply"); })
            .on_error([&](std::exception_ptr&& e) { log.push_back("after: " + message_of(e)); });
        // A second shutdown leaves the requests in flight alone.
        pool_->shutdown().then([&] { log.push_back("shut down again"); });
    });
    // Five entries are due: two replies, one failure and two completed shutdowns. The later
    // request fails at once and the second shutdown does not wait, so these two come first; the
    // first shutdown ends after both replies.
    ASSERT_TRUE(wait_until([&] { return run_on(queue(), [&] { return log.size(); }) == 5; }));
    // The second request was lent slot 1 before the shutdown and finishes too.
    EXPECT_EQ(run_on(queue(), [&] { return log; }),
              (events{"after: Operation canceled: issuer shutting down", "shut down again",
                      "second: reply", "reply finished", "shut down"}));
    EXPECT_TRUE(log_.contains("Destroying the socket in slot 0"));
    EXPECT_TRUE(log_.contains("Destroying the socket in slot 1"));
}

TEST_F(SocketPoolTest, ShutdownCompletesWhenThePeerHasResetItsConnections) {
    // Leaves an idle socket in slot 0, whose connection is then reset from the other side.
    ASSERT_TRUE(send(get("/before")).resolved());
    service().reset_connections();
    auto shut = start_shutdown();
    EXPECT_TRUE(await(shut).resolved());
    // Shutdown may be repeated after it has completed; the fixture's destructor relies on this
    // too.
    auto again = start_shutdown();
    EXPECT_TRUE(await(again).resolved());
}

TEST_F(SocketPoolTest, DestroyingThePoolFailsTheRequestInFlight) {
    // At 3 s the reply cannot come before the pool is destroyed.
    service().add_route("GET", "/slow", reply{200, {}, "", 3s});
    auto pending = start(get("/slow"));
    // Makes sure the request has reached the service, so that one truly in flight is tested and
    // not one still connecting.
    ASSERT_TRUE(service().wait_for_requests(1, 2s));
    // Destroys the pool without a shutdown. The fixture's destructor then finds a null pointer and
    // skips its own.
    run_on(queue(), [this] { pool_.reset(); });
    const auto failed = await(pending);
    EXPECT_TRUE(holds<zarvo::parla::async_operation_canceled>(failed.error))
        << describe(failed.error);
}

}  // namespace
}  // namespace parla_test
