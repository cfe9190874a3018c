#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/async/mt_raii_solver.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using parla_test::message_of;
using parla_test::run_on;
using parla_test::wait_until;

/// What the consumer on the queue received, and on which thread.
struct delivery {
    std::vector<std::string> outcomes;
    bool off_queue = false;
};

class MtRaiiSolver : public ::testing::Test {
protected:
    /// Makes, on the queue, a result whose consumer records into `seen_`, and its producer.
    std::unique_ptr<nuvik::mt_raii_solver<int>> make_producer() {
        return run_on(*queue_, [this] {
            nuvik::async_result_with_solver<int> pair;
            std::move(pair.result)
                .then([this](int v) { record("value " + std::to_string(v)); })
                .on_error([this](std::exception_ptr&& e) { record(message_of(e)); });
            return std::make_unique<nuvik::mt_raii_solver<int>>(*queue_, std::move(pair.solver));
        });
    }

    void record(std::string outcome) {
        seen_.off_queue |= !queue_->is_current();
        seen_.outcomes.push_back(std::move(outcome));
        ++deliveries_;
    }

    /// Runs `f` on a thread of its own and waits for it.
    template <class F>
    static void on_foreign_thread(F&& f) {
        std::thread(std::forward<F>(f)).join();
    }

    /// The deliveries so far, read on the queue once it has run what was posted before.
    delivery seen() {
        return run_on(*queue_, [this] { return seen_; });
    }

    std::unique_ptr<nuvik::task_queue> queue_ = nuvik::task_queue::create("mt_solver_test");
    std::atomic<int> deliveries_{0};

private:
    delivery seen_;  // queue only
};

TEST_F(MtRaiiSolver, ResolvedFromAForeignThreadDeliversOnTheQueue) {
    auto producer = make_producer();
    on_foreign_thread([&] {
        std::move(*producer).resolve(7);
        producer.reset();
    });
    ASSERT_TRUE(wait_until([&] { return deliveries_ == 1; }));
    const delivery d = seen();
    EXPECT_EQ(d.outcomes, std::vector<std::string>{"value 7"});
    EXPECT_FALSE(d.off_queue);
}

TEST_F(MtRaiiSolver, DestroyedUnresolvedFailsWithProducerThreadShutDown) {
    auto producer = make_producer();
    on_foreign_thread([&] { producer.reset(); });
    ASSERT_TRUE(wait_until([&] { return deliveries_ == 1; }));
    const delivery d = seen();
    EXPECT_EQ(d.outcomes,
              std::vector<std::string>{"Operation canceled: producer thread shut down"});
    EXPECT_FALSE(d.off_queue);
}

TEST_F(MtRaiiSolver, OnlyTheFirstCompletionCounts) {
    auto producer = make_producer();
    on_foreign_thread([&] {
        std::move(*producer).resolve(1);
        std::move(*producer).resolve(2);
        std::move(*producer).fail(std::make_exception_ptr(std::runtime_error("late")));
        producer.reset();
    });
    ASSERT_TRUE(wait_until([&] { return deliveries_ == 1; }));
    EXPECT_EQ(seen().outcomes, std::vector<std::string>{"value 1"});
}

TEST_F(MtRaiiSolver, CompletionsRacingFromSeveralThreadsDeliverExactlyOneOutcome) {
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        auto producer = make_producer();
        std::atomic<bool> go{false};
        std::thread resolver([&] {
            while (!go) {
            }
            std::move(*producer).resolve(round);
        });
        std::thread failer([&] {
            while (!go) {
            }
            // Not std::runtime_error: its message is a reference-counted string whose count
            // lives in the uninstrumented standard library, so ThreadSanitizer would see the
            // thrower's copy and the consumer's copy race.
            std::move(*producer).fail(std::make_exception_ptr(zarvo::parla::exception("failed")));
        });
        go = true;
        resolver.join();
        failer.join();
        producer.reset();
    }
    ASSERT_TRUE(wait_until([&] { return deliveries_ == kRounds; }));
    EXPECT_EQ(seen().outcomes.size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
