/*
 * Races the completion of an async result against the attaching of its continuation, over 2000
 * independent pairs a test. One thread works through the solvers and another through the results,
 * so in a given round either side may come first. The vectors are sized before the threads start
 * and do not grow, so both threads can index them without a lock, and the counts are checked after
 * the joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zarvo/parla/async_result.hpp"

namespace {

using zarvo::parla::thread_safe_solver_traits;
using pair = zarvo::parla::detail::async_result_with_solver<int, thread_safe_solver_traits>;

// The application attaches while the SDK thread resolves: whoever comes second runs the
// continuation, exactly once, with the value.
TEST(ThreadSafeAsyncResult, ResolveRacesWithAttach) {
    constexpr int kRounds = 2000;
    std::vector<pair> pairs(kRounds);
    std::vector<std::atomic<int>> calls(kRounds);
    std::vector<std::atomic<int>> values(kRounds);
    std::atomic<int> go{0};

    std::thread resolver([&] {
        while (go.load() == 0) {
        }
        for (int i = 0; i < kRounds; ++i) {
            std::move(pairs[i].solver).resolve(i);
        }
    });
    std::thread attacher([&] {
        go.store(1);
        for (int i = 0; i < kRounds; ++i) {
            std::move(pairs[i].result)
                .then([&, i](int v) {
                    values[i].store(v);
                    return v * 2;
                })
                .then([&, i](int doubled) {
                    calls[i].fetch_add(1);
                    EXPECT_EQ(doubled, 2 * i);
                });
        }
    });
    resolver.join();
    attacher.join();
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(calls[i].load(), 1) << i;
        EXPECT_EQ(values[i].load(), i) << i;
    }
}

TEST(ThreadSafeAsyncResult, FailRacesWithOnError) {
    constexpr int kRounds = 2000;
    std::vector<pair> pairs(kRounds);
    std::atomic<int> errors{0};
    std::thread failer([&] {
        for (int i = 0; i < kRounds; ++i) {
            std::move(pairs[i].solver).fail(std::make_exception_ptr(std::runtime_error("e")));
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // The handler may run on either thread, so the shared counter has to be atomic.
        std::move(pairs[i].result).on_error([&](std::exception_ptr&&) { errors.fetch_add(1); });
    }
    failer.join();
    EXPECT_EQ(errors.load(), kRounds);
}

}  // namespace
