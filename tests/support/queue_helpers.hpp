#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <type_traits>

#include "internal/async/task_queue.hpp"

namespace parla_test {

/// Runs `f` on the worker of `queue` and returns what it returned, once it has run.
template <class F>
auto run_on(nuvik::task_queue& queue, F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::promise<R> done;
    std::future<R> outcome = done.get_future();
    queue.post([&f, &done] {
        if constexpr (std::is_void_v<R>) {
            f();
            done.set_value();
        } else {
            done.set_value(f());
        }
    });
    return outcome.get();
}

/// Polls `condition` every millisecond until it holds or `limit` has passed; returns whether it
/// held.
template <class Condition>
bool wait_until(Condition&& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// The `what()` text of an error.
inline std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace parla_test
