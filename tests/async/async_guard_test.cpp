/*
 * Checks what still runs in a protected chain once its guard is closed or destroyed, and when the
 * close itself completes. The tests drive the call in flight by hand through its solver, so a
 * guard can be closed before or after the chain starts and before the call settles. Callbacks run
 * inside the call that delivers the outcome, so the log is compared right after it without
 * waiting. The order of the entries counts: "closed" has to follow the end of the chain. The last
 * two tests cover the finalizer, which takes over a chain that nobody observes.
 */
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/async/async_guard.hpp"
#include "internal/async/async_result_finalizer.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "support/queue_helpers.hpp"

namespace {

using nuvik::async_guard;
using parla_test::message_of;
using events = std::vector<std::string>;

// Compared as a whole string, so it has to match the text of the guard's cancellation error
// exactly.
const std::string kShuttingDown = "Operation canceled: issuer shutting down";

/// A protected chain over a call in flight, recording what runs into `log`.
void start_chain(const async_guard& guard, nuvik::async_result<int>&& call, events& log) {
    // `forward` ends the protected part: the first `then` is subject to the guard, the stages
    // after it still report the outcome when the guard has shut down. A call resolved with 1 logs
    // "continuation 1" and then "chain value 2".
    guard.protect(std::move(call))
        .then(
            [&log](int v) {
                log.push_back("continuation " + std::to_string(v));
                return v + 1;
            },
            [&log](std::exception_ptr&&) { log.push_back("error callback"); })
        .forward()
        .then([&log](int v) { log.push_back("chain value " + std::to_string(v)); })
        .on_error(
            [&log](std::exception_ptr&& e) { log.push_back("chain error: " + message_of(e)); });
}

// Logs success alone: a close that failed or never completed shows up as a missing "closed".
void watch_close(nuvik::async_result<void>&& closing, events& log) {
    std::move(closing).then([&log] { log.push_back("closed"); });
}

TEST(AsyncGuard, ClosingWithNothingInFlightResolvesAtOnceAndLaterChainsFail) {
    for (const bool cancel : {false, true}) {
        async_guard guard;
        events log;
        watch_close(guard.close(cancel), log);
        EXPECT_EQ(log, events{"closed"});

        // This chain starts after the close. Its call fails by itself, so the chain ends with
        // "boom" rather than the shutdown error, yet the guarded error callback stays silent.
        nuvik::async_result_with_solver<int> call;
        start_chain(guard, std::move(call.result), log);
        std::move(call.solver).fail(std::make_exception_ptr(std::runtime_error("boom")));
        EXPECT_EQ(log, (events{"closed", "chain error: boom"})) << "the error callback is skipped";

        log.clear();
        // With no call to wait for, the chain fails as soon as it is built, also after a close
        // without cancel.
        guard.protect()
            .then([&] { log.push_back("continuation"); })
            .forward()
            .on_error([&](std::exception_ptr&& e) { log.push_back(message_of(e)); });
        EXPECT_EQ(log, events{kShuttingDown}) << "cancel " << cancel;
    }
}

TEST(AsyncGuard, ClosingWhileAChainIsInFlight) {
    // Without cancel the callbacks of a chain in flight still run. With cancel they are skipped
    // and a value turns into the shutdown error, while an error of the call itself is kept. In
    // each case "closed" comes last.
    const struct {
        bool cancel;
        bool call_fails;
        events expected;
    } cases[] = {
        {false, false, {"continuation 1", "chain value 2", "closed"}},
        {false, true, {"error callback", "chain error: boom", "closed"}},
        {true, false, {"chain error: " + kShuttingDown, "closed"}},
        {true, true, {"chain error: boom", "closed"}},
    };
    for (const auto& c : cases) {
        async_guard guard;
        events log;
        nuvik::async_result_with_solver<int> call;
        start_chain(guard, std::move(call.result), log);
        // The close comes between starting the chain and settling the call, so the chain is in
        // flight at that moment.
        watch_close(guard.close(c.cancel), log);
        EXPECT_EQ(log, events{}) << "the close waits for the chain";
        if (c.call_fails) {
            std::move(call.solver).fail(std::make_exception_ptr(std::runtime_error("boom")));
        } else {
            std::move(call.solver).resolve(1);
        }
        EXPECT_EQ(log, c.expected) << "cancel " << c.cancel << ", call fails " << c.call_fails;
    }
}

TEST(AsyncGuard, TheDestructorClosesWithCancel) {
    std::optional<async_guard> guard(std::in_place);
    events log;
    nuvik::async_result_with_solver<int> call;
    start_chain(*guard, std::move(call.result), log);
    // The call is resolved after the guard object is gone, so delivering the outcome must not
    // depend on that object still existing.
    guard.reset();
    std::move(call.solver).resolve(1);
    EXPECT_EQ(log, events{"chain error: " + kShuttingDown});
}

// The handler's 0 replaces the error, hence "value 0" after a plain close. After a close with
// cancel the handler is skipped and the shutdown error takes the place of "boom", unlike in a
// `then` stage, which keeps it.
TEST(AsyncGuard, ConsumeErrorsRunsItsHandlerOnlyWhileTheGuardValidates) {
    for (const bool cancel : {false, true}) {
        async_guard guard;
        events log;
        nuvik::async_result_with_solver<int> call;
        guard.protect(std::move(call.result))
            .consume_errors([&](std::exception_ptr&& e) {
                log.push_back("handled " + message_of(e));
                return 0;
            })
            .forward()
            .then([&](int v) { log.push_back("value " + std::to_string(v)); })
            .on_error([&](std::exception_ptr&& e) { log.push_back(message_of(e)); });
        watch_close(guard.close(cancel), log);
        std::move(call.solver).fail(std::make_exception_ptr(std::runtime_error("boom")));
        const events expected =
            cancel ? events{kShuttingDown, "closed"} : events{"handled boom", "value 0", "closed"};
        EXPECT_EQ(log, expected) << "cancel " << cancel;
    }
}

TEST(AsyncResultFinalizer, DrainsAProtectedChainWhichTheCloseWaitsFor) {
    async_guard guard;
    events log;
    nuvik::async_result_with_solver<void> call;
    {
        using finalizer = nuvik::async_result_finalizer<async_guard::protected_async_result, void>;
        // The continuation throws to show that the finalizer also swallows an error raised inside
        // the chain, and that the close still completes after it.
        finalizer first(guard.protect(std::move(call.result)).then([&] {
            log.push_back("continuation");
            throw std::runtime_error("dropped");
        }));
        finalizer second = std::move(first).forward();
    }  // both gone: `first` drains nothing, `second` drains the chain
    watch_close(guard.close(false), log);
    // Destroying the finalizers does not end the chain: the close keeps waiting until the call
    // settles.
    EXPECT_EQ(log, events{});
    std::move(call.solver).resolve();
    EXPECT_EQ(log, (events{"continuation", "closed"}));
}

TEST(AsyncResultFinalizer, DropsTheErrorOfAPlainChain) {
    events log;
    nuvik::async_result_with_solver<void> call;
    {
        nuvik::async_result_finalizer<nuvik::async_result, void> finalizer(
            std::move(call.result).then([&] { log.push_back("continuation"); }));
    }
    // The failure skips the continuation and has no observer left, so neither a log entry nor an
    // exception out of `fail` is expected.
    std::move(call.solver).fail(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(log, events{});
}

}  // namespace
