#include "internal/async/timer_queue.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "internal/async/state_allocator.hpp"

namespace comm {

namespace {

using Later = std::greater<TimerQueue::QueuedTimer>;

}  // namespace

/// The action of one run, held outside its item for the duration of the call.
struct TimerQueue::RunningAction {
    RunningAction(TimerItem*& home_slot, Task<void()>&& running, TimerItem* item) noexcept
        : home(home_slot), action(std::move(running)) {
        home = item;
    }
    ~RunningAction() {
        if (TimerItem* target = std::exchange(home, nullptr)) {
            target->task = std::move(action);
        }
    }
    RunningAction(const RunningAction&) = delete;
    RunningAction& operator=(const RunningAction&) = delete;

    TimerItem*& home;
    Task<void()> action;
};

TimerQueue::TimerQueue(TimerQueueImpl& backend) noexcept : backend_(backend) {}

TimerQueue::~TimerQueue() = default;

std::shared_ptr<TimerQueue::TimerItem> TimerQueue::MakeItem(Task<void()>&& action, TimePoint due,
                                                            std::int64_t period_us) {
    // Items hold a Task and so need 64-byte blocks; the state cache serves those cheaply.
    return std::allocate_shared<TimerItem>(nuvik::state_allocator<TimerItem>(), std::move(action),
                                           due, period_us);
}

bool TimerQueue::AddTimer(const std::shared_ptr<TimerItem>& item) {
    const TimePoint due = item->due;
    heap_.push_back(QueuedTimer{item, due});
    std::push_heap(heap_.begin(), heap_.end(), Later());
    if (heap_.size() > 1 && due >= scheduled_) {
        return true;  // the wake-up already requested comes first
    }
    scheduled_ = due;
    return backend_.ScheduleTimer(due);
}

bool TimerQueue::ScheduleTimer(TimePoint when) {
    scheduled_ = when;
    return backend_.ScheduleTimer(when);
}

void TimerQueue::ProcessTimers() {
    if (!backend_.HasExpired()) {
        return;
    }
    const TimePoint now = TimePoint::Now();
    // The next wake-up is requested before any action runs; entries that the actions add wait
    // for a later pass even when they are already due.
    while (true) {
        if (heap_.empty()) {
            scheduled_ = TimePoint();
            break;
        }
        const TimePoint top = heap_.front().due;
        if (top > now) {
            scheduled_ = top;
            backend_.ScheduleTimer(top);
            break;
        }
        std::pop_heap(heap_.begin(), heap_.end(), Later());
        due_now_.push_back(std::move(heap_.back()));
        heap_.pop_back();
    }
    // Every entry of the pass runs once whatever another one throws, and the list is empty
    // again before the first exception goes on to the queue's worker, which logs it: left in
    // the list, the entries would run again in the next pass, ahead of everything due then.
    std::exception_ptr first_failure;
    for (QueuedTimer& entry : due_now_) {
        try {
            ExecuteTimer(entry);
        } catch (...) {
            if (!first_failure) {
                first_failure = std::current_exception();
            }
        }
    }
    due_now_.clear();
    if (first_failure) {
        std::rethrow_exception(first_failure);
    }
}

void TimerQueue::ExecuteTimer(QueuedTimer& entry) {
    TimerItem* const item = entry.item.get();
    if (item == nullptr || !item->due.IsSet() || !item->task) {
        return;  // cancelled, reset or superseded
    }
    if (item->due > entry.due) {
        AddTimer(entry.item);  // moved later after this entry was queued
        return;
    }

    const std::int64_t period_us = item->period_us;
    std::exception_ptr failure;
    {
        // The action runs out of its item, so that a `Cancel` and `Reschedule` from inside it,
        // which may hand the action to a newer item, never moves or destroys the closure that
        // is running. It goes back to wherever it belongs once the call returns (or throws).
        RunningAction running(running_action_home_, std::move(item->task), item);
        try {
            running.action();
        } catch (...) {
            // Passed on once the timer is queued again, so that a throwing action keeps its
            // place: a periodic one runs at its next period, a one-shot one is spent.
            failure = std::current_exception();
        }
    }

    FinishRun(entry, period_us);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TimerQueue::FinishRun(const QueuedTimer& entry, std::int64_t period_us) {
    TimerItem* const item = entry.item.get();
    if (item->task && period_us > 0 && item->due.IsSet()) {
        item->due = item->due + std::chrono::microseconds(period_us);  // keeps the grid
        AddTimer(entry.item);
    } else if (item->due > entry.due) {
        AddTimer(entry.item);  // the action moved its timer later
    } else {
        item->due = TimePoint();
    }
}

}  // namespace comm
