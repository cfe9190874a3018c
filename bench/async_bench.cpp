// Results, tasks and their standard-library counterparts, measured in one run.
#include <benchmark/benchmark.h>

#include <functional>
#include <future>

#include "internal/async/task.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "support/ratio_report.hpp"
#include "zarvo/parla/async_result.hpp"

namespace {

using safe_pair =
    zarvo::parla::detail::async_result_with_solver<int, zarvo::parla::thread_safe_solver_traits>;

// The wrapper is built inside the loop, so each iteration pays for constructing, calling and
// destroying the std::function, not for the call alone.
void BM_StdFunctionCall(benchmark::State& state) {
    int sink = 0;
    for (auto _ : state) {
        std::function<void(int)> callback = [&sink](int v) { sink += v; };
        // Making the wrapper opaque here keeps the optimizer from reducing the call to a plain
        // addition.
        benchmark::DoNotOptimize(callback);
        callback(1);
    }
    // Using the total after the loop keeps the additions from being dropped as dead code.
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_StdFunctionCall);

void BM_UnsafeResultResolveThenContinue(benchmark::State& state) {
    int sink = 0;
    for (auto _ : state) {
        nuvik::async_result_with_solver<int> pair;
        // The continuation is attached before the value is resolved, so the timed path is a value
        // arriving at a waiting continuation. Both halves are used as rvalues, hence a new pair
        // for each iteration.
        std::move(pair.result).then([&sink](int v) { sink += v; });
        std::move(pair.solver).resolve(1);
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_UnsafeResultResolveThenContinue);

void BM_PromiseFutureSetGet(benchmark::State& state) {
    int sink = 0;
    for (auto _ : state) {
        std::promise<int> promise;
        std::future<int> future = promise.get_future();
        promise.set_value(1);
        // The value is set before get() runs on the same thread, so get() returns without
        // blocking; the other order would wait forever.
        sink += future.get();
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_PromiseFutureSetGet);

void BM_SafeResultResolveThenContinue(benchmark::State& state) {
    int sink = 0;
    for (auto _ : state) {
        safe_pair pair;
        std::move(pair.result).then([&sink](int v) { sink += v; });
        std::move(pair.solver).resolve(1);
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_SafeResultResolveThenContinue);

void BM_StdFunctionConstructInvoke(benchmark::State& state) {
    int sink = 0;
    int* target = &sink;
    for (auto _ : state) {
        std::function<void()> f = [target, n = 1] { *target += n; };
        benchmark::DoNotOptimize(f);
        f();
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_StdFunctionConstructInvoke);

void BM_TaskConstructInvoke(benchmark::State& state) {
    int sink = 0;
    int* target = &sink;
    for (auto _ : state) {
        // This is the same closure, a pointer and an int, as in the std::function benchmark, so
        // the two differ only in the wrapper.
        comm::Task<void()> task([target, n = 1] { *target += n; });
        benchmark::DoNotOptimize(task);
        task();
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_TaskConstructInvoke);

}  // namespace

// Each row names a benchmark, then its standard-library counterpart; the strings must match the
// registered function names.
int main(int argc, char** argv) {
    return parla_bench::run_and_compare(
        argc, argv,
        {
            {"BM_UnsafeResultResolveThenContinue", "BM_StdFunctionCall", 3.0},
            {"BM_SafeResultResolveThenContinue", "BM_PromiseFutureSetGet", 1.0},
            {"BM_TaskConstructInvoke", "BM_StdFunctionConstructInvoke", 1.0},
        });
}
