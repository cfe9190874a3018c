#pragma once

#include <exception>
#include <mutex>
#include <utility>

#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

/// The producer side of an internal result that any thread may complete. The result lives on
/// `queue`; `resolve`, `fail` and the destructor post the delivery there, so the consumer's
/// callbacks run on that queue's thread. The first of them, from whichever thread, takes the
/// solver; the others do nothing. Destroyed unused, it fails the result with
/// `async_operation_canceled` "producer thread shut down".
template <class T>
class mt_raii_solver {
public:
    /// Made on the queue's thread.
    mt_raii_solver(task_queue& queue, solver<T>&& result_solver) noexcept
        : queue_(queue), solver_(std::move(result_solver)) {}

    ~mt_raii_solver() {
        if (solver<T> taken = take()) {
            deliver(std::move(taken),
                    std::make_exception_ptr(
                        zarvo::parla::async_operation_canceled("producer thread shut down")));
        }
    }

    mt_raii_solver(const mt_raii_solver&) = delete;
    mt_raii_solver& operator=(const mt_raii_solver&) = delete;

    /// Delivers the value (nothing for void) on the result's queue. Callable from any thread.
    template <class... V>
    void resolve(V&&... value) && {
        if (solver<T> taken = take()) {
            queue_.post([taken = std::move(taken), value = zarvo::parla::detail::value_t<T>(
                                                       std::forward<V>(value)...)]() mutable {
                std::move(taken).resolve(std::move(value));
            });
        }
    }

    /// Delivers the error on the result's queue. Callable from any thread.
    void fail(std::exception_ptr&& error) && {
        if (solver<T> taken = take()) {
            deliver(std::move(taken), std::move(error));
        }
    }

private:
    solver<T> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::move(solver_);
    }

    void deliver(solver<T>&& taken, std::exception_ptr&& error) {
        queue_.post([taken = std::move(taken), error = std::move(error)]() mutable {
            std::move(taken).fail(std::move(error));
        });
    }

    task_queue& queue_;
    std::mutex mutex_;
    solver<T> solver_;
};

}  // namespace nuvik
