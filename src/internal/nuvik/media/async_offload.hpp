#pragma once

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "internal/async/mt_raii_solver.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"

namespace nuvik {

/// Runs `body` on `work_queue` and delivers what it returns, or the exception it throws, as a
/// result on `result_queue`, where the continuations then run. Called on `result_queue`'s
/// thread. When `work_queue` goes away before the body ran, the result fails with
/// `async_operation_canceled` "producer thread shut down".
template <class F>
auto async_offload(task_queue& work_queue, task_queue& result_queue, F&& body)
    -> async_result<std::invoke_result_t<std::decay_t<F>&>> {
    using value_type = std::invoke_result_t<std::decay_t<F>&>;
    async_result_with_solver<value_type> pending;
    auto delivery =
        std::make_unique<mt_raii_solver<value_type>>(result_queue, std::move(pending.solver));
    work_queue.post(
        [body = std::decay_t<F>(std::forward<F>(body)), delivery = std::move(delivery)]() mutable {
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<value_type>) {
                    body();
                    std::move(*delivery).resolve();
                } else {
                    std::move(*delivery).resolve(body());
                }
                return;
            } catch (...) {
                error = std::current_exception();
            }
            // Delivered once the catch block has ended: this thread then holds no reference to
            // the exception, and the receiver's is the last one.
            std::move(*delivery).fail(std::move(error));
        });
    return std::move(pending.result);
}

}  // namespace nuvik
