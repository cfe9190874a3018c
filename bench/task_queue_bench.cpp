// The task queue and its timers against bare Boost.Asio, measured in one run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "internal/async/task_queue.hpp"
#include "internal/async/timer.hpp"
#include "support/ratio_report.hpp"

namespace {

constexpr int kTasks = 1000;
constexpr int kTimers = 256;
constexpr auto kTimerDelay = std::chrono::milliseconds(1);

// Cross-thread hand-overs are noisy on a shared machine: compare medians of several runs.
void repeated(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(7)->ReportAggregatesOnly(true);
}

/// A bare io_context run by one thread: the baseline.
class bare_asio {
public:
    bare_asio() : guard_(io_.get_executor()), worker_([this] { io_.run(); }) {}
    ~bare_asio() {
        guard_.reset();
        worker_.join();
    }

    template <class F>
    void post(F&& f) {
        boost::asio::post(io_, std::forward<F>(f));
    }
    boost::asio::io_context& io() { return io_; }

private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::thread worker_;
};

/// Posts through the library's queue.
struct library_queue {
    std::unique_ptr<nuvik::task_queue> queue = nuvik::task_queue::create("bench_queue");

    template <class F>
    void post(F&& f) {
        queue->post(std::forward<F>(f));
    }
};

/// Posts `job` and waits, spinning, until it has run.
template <class Queue, class Job>
void run_and_wait(Queue& queue, Job&& job) {
    std::atomic<bool> done{false};
    queue.post([&] {
        job();
        done.store(true, std::memory_order_release);
    });
    while (!done.load(std::memory_order_acquire)) {
    }
}

/// Posts kTasks empty tasks and one that signals the end, from the calling thread.
template <class Queue>
void post_batch(Queue& queue, std::atomic<bool>& done) {
    for (int i = 0; i < kTasks - 1; ++i) {
        queue.post([] {});
    }
    queue.post([&done] { done.store(true, std::memory_order_release); });
}

template <class Queue>
void BM_PostFromForeignThread(benchmark::State& state) {
    Queue queue;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        post_batch(queue, done);
        while (!done.load(std::memory_order_acquire)) {
        }
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK_TEMPLATE(BM_PostFromForeignThread, library_queue)
    ->Name("BM_TaskQueuePostFromForeignThread")
    ->Apply(repeated);
BENCHMARK_TEMPLATE(BM_PostFromForeignThread, bare_asio)
    ->Name("BM_AsioPostFromForeignThread")
    ->Apply(repeated);

template <class Queue>
void BM_PostFromWorker(benchmark::State& state) {
    Queue queue;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        queue.post([&] { post_batch(queue, done); });
        while (!done.load(std::memory_order_acquire)) {
        }
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK_TEMPLATE(BM_PostFromWorker, library_queue)
    ->Name("BM_TaskQueuePostFromWorker")
    ->Apply(repeated);
BENCHMARK_TEMPLATE(BM_PostFromWorker, bare_asio)->Name("BM_AsioPostFromWorker")->Apply(repeated);

// Arming and cancelling timers on the worker: the library's timers against one steady timer
// each. Asio's cancelled waits complete (as aborted) before the batch is over; the library's
// cancelled entries are dropped by the heap's next wake-up.
void BM_TimerArmAndCancel(benchmark::State& state) {
    library_queue queue;
    std::vector<comm::Timer> timers;
    run_and_wait(queue, [&] {
        for (int i = 0; i < kTimers; ++i) {
            timers.emplace_back(*queue.queue, [] {});
        }
    });
    for (auto _ : state) {
        run_and_wait(queue, [&] {
            for (comm::Timer& timer : timers) {
                timer.Reschedule(kTimerDelay);
                timer.Cancel();
            }
        });
    }
    run_and_wait(queue, [&] { timers.clear(); });
    state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_TimerArmAndCancel)->Apply(repeated);

void BM_AsioSteadyTimerArmAndCancel(benchmark::State& state) {
    bare_asio asio;
    std::vector<boost::asio::steady_timer> timers;
    run_and_wait(asio, [&] {
        for (int i = 0; i < kTimers; ++i) {
            timers.emplace_back(asio.io());
        }
    });
    for (auto _ : state) {
        run_and_wait(asio, [&] {
            for (boost::asio::steady_timer& timer : timers) {
                timer.expires_after(kTimerDelay);
                timer.async_wait([](const boost::system::error_code&) {});
                timer.cancel();
            }
        });
        run_and_wait(asio, [] {});  // after the aborted completions
    }
    run_and_wait(asio, [&] { timers.clear(); });
    state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_AsioSteadyTimerArmAndCancel)->Apply(repeated);

}  // namespace

int main(int argc, char** argv) {
    return parla_bench::run_and_compare(
        argc, argv,
        {
            {"BM_TaskQueuePostFromForeignThread/repeats:7_median",
             "BM_AsioPostFromForeignThread/repeats:7_median", 1.25},
            {"BM_TaskQueuePostFromWorker/repeats:7_median",
             "BM_AsioPostFromWorker/repeats:7_median", 1.25},
            {"BM_TimerArmAndCancel/repeats:7_median",
             "BM_AsioSteadyTimerArmAndCancel/repeats:7_median", 1.0},
        });
}
