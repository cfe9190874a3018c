#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"

namespace parla_test {

/// How an internal asynchronous result ended.
template <class T>
struct outcome {
    std::optional<zarvo::parla::detail::value_t<T>> value;
    std::exception_ptr error;

    bool resolved() const { return value.has_value(); }
};

/// Follows an internal result to its end; call it on the thread of the result's queue. The
/// future holds how it ended.
template <class T>
std::future<outcome<T>> follow(nuvik::async_result<T>&& result) {
    auto done = std::make_shared<std::promise<outcome<T>>>();
    auto ended = done->get_future();
    auto on_value = [done](auto&&... value) {
        outcome<T> finished;
        finished.value.emplace(std::forward<decltype(value)>(value)...);
        done->set_value(std::move(finished));
    };
    std::move(result).then(std::move(on_value)).on_error([done](std::exception_ptr&& error) {
        outcome<T> finished;
        finished.error = std::move(error);
        done->set_value(std::move(finished));
    });
    return ended;
}

/// Calls `start`, which returns an internal result, on the worker of `queue` and follows that
/// result there.
template <class F>
auto start_on(nuvik::task_queue& queue, F start) {
    using T = typename std::invoke_result_t<F&>::value_type;
    auto handed_over = std::make_shared<std::promise<std::future<outcome<T>>>>();
    auto followed = handed_over->get_future();
    queue.post([start = std::move(start), handed_over]() mutable {
        handed_over->set_value(follow(start()));
    });
    return followed.get();
}

/// The outcome, once there; an empty outcome (neither value nor error) after `limit`.
template <class T>
outcome<T> await(std::future<outcome<T>>& ended,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    if (ended.wait_for(limit) != std::future_status::ready) {
        return {};
    }
    return ended.get();
}

/// Whether `error` holds an `Exception` (or a class derived from it).
template <class Exception>
bool holds(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const Exception&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace parla_test
