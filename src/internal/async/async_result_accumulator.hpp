#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "internal/async/thread_unsafe_solver_traits.hpp"

namespace nuvik {

/// Joins results of void into one. The joined result, taken with `forward()`, completes once
/// `forward()` has been called and every added result has finished: it resolves when none
/// failed, and otherwise fails with the error of the one that failed last (in completion order).
/// Used on one queue's thread.
class async_result_accumulator {
public:
    async_result_accumulator();

    /// Waits for `result` too. A result that is already complete is counted at once.
    void add(async_result<void>&& result);

    /// The joined result. Only the first call counts; later calls return an empty result.
    [[nodiscard]] async_result<void> forward() &&;

private:
    struct acc {
        acc();
        /// Retires one waiter; the last one completes the joined result.
        void rem_waiter();

        std::uint64_t waiters = 1;  // the accumulator's own until `forward()`
        std::exception_ptr error;
        solver<void> joined_solver;
        async_result<void> joined;
    };

    std::shared_ptr<acc> acc_;
};

}  // namespace nuvik
