#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/async/cancellable_task_queue.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/timer.hpp"
#include "internal/nuvik/components/platform_boost/boost_socket_and_task_queue_impl.hpp"
#include "support/queue_helpers.hpp"

namespace {

using namespace std::chrono_literals;
using nuvik::task_queue;
using parla_test::run_on;

std::string current_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(TaskQueue, TasksFromSeveralThreadsRunOnTheWorkerInEachThreadsPostingOrder) {
    constexpr int kThreads = 4;
    constexpr int kTasksPerThread = 2000;
    std::unique_ptr<task_queue> queue = task_queue::create("order_test");
    task_queue& q = *queue;                        // the tasks outlive the unique_ptr's reset
    std::vector<std::vector<int>> seen(kThreads);  // written on the worker only
    std::atomic<int> off_worker{0};

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasksPerThread; ++i) {
                q.post([&, t, i] {
                    off_worker += q.is_current() ? 0 : 1;
                    seen[t].push_back(i);
                });
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    queue.reset();  // runs everything still queued

    std::vector<int> expected(kTasksPerThread);
    std::iota(expected.begin(), expected.end(), 0);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    }
    EXPECT_EQ(off_worker.load(), 0);
}

TEST(TaskQueue, ATaskPostedFromATaskRunsAfterThePostingTaskReturned) {
    std::unique_ptr<task_queue> queue = task_queue::create("nested_test");
    std::vector<std::string> order;
    std::promise<void> inner_ran;
    queue->post([&] {
        queue->post([&] {
            order.push_back("inner");
            inner_ran.set_value();
        });
        std::this_thread::sleep_for(5ms);  // time enough to run it inline, were it ever
        order.push_back("outer returns");
    });
    inner_ran.get_future().get();
    EXPECT_EQ(order, (std::vector<std::string>{"outer returns", "inner"}));
}

TEST(TaskQueue, APostMadeAfterAnotherThreadsPostWasSeenRunsAfterIt) {
    // A task posts A and then lets the test thread go on, which posts B: A was posted first,
    // so it runs first, even while the posting task is still running.
    auto queue = task_queue::create("causal");
    for (int round = 0; round < 200; ++round) {
        std::vector<char> order;
        std::promise<void> a_posted;
        std::promise<void> posting_task_may_end;
        std::shared_future<void> may_end = posting_task_may_end.get_future().share();
        queue->post([&, may_end] {
            queue->post([&] { order.push_back('A'); });
            a_posted.set_value();
            may_end.wait();
        });
        a_posted.get_future().wait();
        queue->post([&] { order.push_back('B'); });
        posting_task_may_end.set_value();
        run_on(*queue, [] {});
        ASSERT_EQ(order, (std::vector<char>{'A', 'B'})) << "round " << round;
    }
}

TEST(TaskQueue, DestroyingTheQueueRunsEveryQueuedTaskAndWhatThoseTasksPost) {
    constexpr int kTasks = 200;
    std::unique_ptr<task_queue> queue = task_queue::create("drain_test");
    task_queue& q = *queue;
    int ran = 0;                                        // worker only until the join
    q.post([] { std::this_thread::sleep_for(20ms); });  // keeps the rest queued
    for (int i = 0; i < kTasks; ++i) {
        q.post([&] {
            ++ran;
            q.post([&] { ++ran; });
        });
    }
    queue.reset();
    EXPECT_EQ(ran, 2 * kTasks);
}

// Tasks are not to throw; one that does anyway must not take the queue down with it.
TEST(TaskQueue, ATaskThatThrowsDoesNotStopTheTasksAfterIt) {
    std::unique_ptr<task_queue> queue = task_queue::create("throw_test");
    queue->post([] { throw std::runtime_error("escaped from a task"); });
    EXPECT_TRUE(run_on(*queue, [&] { return queue->is_current(); }));
}

TEST(TaskQueue, IsCurrentOnlyOnTheWorkerThread) {
    std::unique_ptr<task_queue> queue = task_queue::create("current_test");
    EXPECT_FALSE(queue->is_current());
    EXPECT_TRUE(run_on(*queue, [&] { return queue->is_current(); }));
    std::unique_ptr<task_queue> other = task_queue::create("other_test");
    EXPECT_FALSE(run_on(*other, [&] { return queue->is_current(); }));
}

TEST(TaskQueue, TheWorkerThreadCarriesTheQueueName) {
    const struct {
        std::string name;
        std::string thread_name;
    } cases[] = {
        {"nuviksdk", "nuviksdk"},
        {"nuvik_media", "nuvik_media"},
        {"a_queue_name_longer_than_the_kernel_allows", "a_queue_name_lo"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<task_queue> queue = task_queue::create(c.name);
        EXPECT_EQ(run_on(*queue, current_thread_name), c.thread_name) << c.name;
    }
}

TEST(TaskQueue, APendingWakeUpDoesNotHoldTheDestructor) {
    std::unique_ptr<task_queue> queue = task_queue::create("wake_up_test");
    run_on(*queue, [&] {
        comm::Timer far(*queue, comm::TimePoint::Now() + 10s, [] {});
        far.Reset();  // the queue's steady timer still waits for the 10 s
    });
    const auto start = std::chrono::steady_clock::now();
    queue.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

/// Whether a thread of this process carries `name`.
bool thread_exists(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string found;
        if (std::getline(comm, found) && found == name) {
            return true;
        }
    }
    return false;
}

// The owner's last task ends the worker at once: what is queued, and what that queues, still
// runs; the timers are refused; a task posted once the worker has ended is destroyed unrun when
// the queue goes.
TEST(TaskQueue, EndingWhenIdleRunsWhatIsQueuedThenEndsTheWorkerBeforeTheDestructor) {
    std::unique_ptr<task_queue> queue = task_queue::create("idle_end_test");
    task_queue& q = *queue;
    std::vector<int> ran;  // written on the worker only, read once it has ended
    std::optional<bool> armed;
    std::promise<void> last_ran;
    run_on(q, [] {});  // the worker runs and carries its name
    ASSERT_TRUE(thread_exists("idle_end_test"));
    q.post([&] {
        q.end_when_idle();
        ran.push_back(1);
        armed = nuvik::task_queue_boost::of(q).ScheduleTimer(comm::TimePoint::Now() + 1h);
        q.post([&] {
            ran.push_back(2);
            q.post([&] {
                ran.push_back(3);
                last_ran.set_value();
            });
        });
    });
    last_ran.get_future().wait();
    ASSERT_TRUE(parla_test::wait_until([] { return !thread_exists("idle_end_test"); }))
        << "the worker ended without the destructor";
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(armed, false);

    auto late = std::make_shared<int>(0);
    q.post([late] { ++*late; });
    EXPECT_EQ(late.use_count(), 2) << "held by the queued task";
    queue.reset();
    EXPECT_EQ(*late, 0);
    EXPECT_EQ(late.use_count(), 1) << "destroyed with the queue";
}

// Tasks that run after the destructor's stop task get no more wake-ups for the queue's timers.
TEST(TaskQueue, NoWakeUpIsArmedOnceShutdownHasBegun) {
    std::unique_ptr<task_queue> queue = task_queue::create("stop_test");
    nuvik::task_queue_boost& q = nuvik::task_queue_boost::of(*queue);
    std::optional<bool> refused;
    // Re-posts itself until the stop task has run; each accepted wake-up waits an hour, which
    // the stop task cancels.
    std::function<void()> probe = [&] {
        if (q.ScheduleTimer(comm::TimePoint::Now() + 1h)) {
            q.post([&] { probe(); });
        } else {
            refused = true;
        }
    };
    q.post([&] { probe(); });
    const auto start = std::chrono::steady_clock::now();
    queue.reset();
    EXPECT_EQ(refused, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

class CancellableTaskQueue : public ::testing::Test {
protected:
    /// Keeps the worker busy until `open_gate` runs `on_open` on it.
    void close_gate(std::function<void()> on_open) {
        queue_->post([this, on_open = std::move(on_open)] {
            gate_.get_future().wait();
            on_open();
        });
    }
    void open_gate() { gate_.set_value(); }

    std::unique_ptr<task_queue> queue_ = task_queue::create("cancel_test");
    std::promise<void> gate_;
};

TEST_F(CancellableTaskQueue, TasksRunUntilCancelledThenNeitherQueuedNorLaterOnesDoAnything) {
    std::optional<nuvik::cancellable_task_queue> cancellable(std::in_place, *queue_);
    std::vector<std::string> ran;  // worker only
    auto token = std::make_shared<int>(0);

    run_on(*queue_, [&] {});
    cancellable->post([&] { ran.push_back("before"); });
    run_on(*queue_, [&] {});

    close_gate([&] { cancellable->cancel_all_tasks(); });
    cancellable->post([&, token] { ran.push_back("queued"); });
    open_gate();
    run_on(*queue_, [&] {});
    cancellable->post([&, token] { ran.push_back("after"); });

    run_on(*queue_, [&] {
        cancellable->cancel_all_tasks();  // a second time
        cancellable.reset();              // and the destructor
    });
    EXPECT_EQ(ran, std::vector<std::string>{"before"});
    EXPECT_EQ(token.use_count(), 1) << "the cancelled callables are destroyed";
}

}  // namespace
