/*
 * Counts unfinished results in a state shared with their callbacks, so it outlives the accumulator
 * while they are pending; whichever retirement brings the count to zero completes the joined
 * result.
 */
#include "internal/async/async_result_accumulator.hpp"

#include <utility>

namespace nuvik {

async_result_accumulator::acc::acc() {
    async_result_with_solver<void> pair;
    joined_solver = std::move(pair.solver);
    joined = std::move(pair.result);
}

void async_result_accumulator::acc::rem_waiter() {
    if (--waiters != 0 || !joined_solver) {
        return;  // more to come, or a late add after the joined result completed
    }
    solver<void> taken = std::move(joined_solver);
    if (error) {
        std::move(taken).fail(std::exchange(error, nullptr));
    } else {
        std::move(taken).resolve();
    }
}

async_result_accumulator::async_result_accumulator() : acc_(std::make_shared<acc>()) {}

void async_result_accumulator::add(async_result<void>&& result) {
    // Raised before the callbacks are attached, or an already complete result would take the count
    // from 1 to 0 and end the join early.
    ++acc_->waiters;
    std::move(result)
        .then([state = acc_] { state->rem_waiter(); })
        .on_error([state = acc_](std::exception_ptr&& error) {
            state->error = std::move(error);
            state->rem_waiter();
        });
}

async_result<void> async_result_accumulator::forward() && {
    if (acc_->joined.is_empty()) {
        return async_result<void>();
    }
    async_result<void> joined = std::move(acc_->joined);
    // Drops the initial count; with nothing added, 1 becomes 0 and the result resolves here.
    acc_->rem_waiter();
    return joined;
}

}  // namespace nuvik
