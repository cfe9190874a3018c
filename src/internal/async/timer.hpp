#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "internal/async/task.hpp"
#include "internal/async/time_point.hpp"
#include "internal/async/timer_queue.hpp"

namespace comm {

/// A one-shot or periodic timer running its action on the worker thread of a task queue.
///
/// Everything about a timer (construction, `Reschedule`, `Cancel`, `Reset`, moves, destruction)
/// happens on that worker thread, where the action also runs. Every timer of a queue must be
/// destroyed or reset before the queue: it keeps a plain pointer to the queue's heap.
///
/// The action may `Cancel` and `Reschedule` its own timer while it runs; it must not throw.
class Timer {
public:
    using TimerItem = TimerQueue::TimerItem;

    /// A view of a timer's item; the lock it holds provides no exclusion.
    class Lock {
    public:
        explicit Lock(std::shared_ptr<TimerItem> item) noexcept
            : item_(std::move(item)),
              holder_(item_->lock),
              raw_(item_.get()),
              due_(raw_->due),
              period_us_(raw_->period_us) {}

        TimePoint Due() const noexcept { return due_; }
        std::int64_t PeriodMicroseconds() const noexcept { return period_us_; }

    private:
        std::shared_ptr<TimerItem> item_;
        std::unique_lock<TimerQueue::NoLock> holder_;
        TimerItem* raw_;
        TimePoint& due_;
        std::int64_t period_us_;
    };

    /// An empty timer: no queue and no item. Move another timer into it to use it.
    Timer() noexcept = default;

    /// A disarmed timer on `queue`, waiting for `Reschedule`. A period greater than 0 makes it
    /// periodic.
    Timer(TimerQueue& queue, Task<void()>&& action,
          std::chrono::microseconds period = std::chrono::microseconds(0));

    /// A timer on `queue` armed at `first_due`.
    Timer(TimerQueue& queue, TimePoint first_due, Task<void()>&& action,
          std::chrono::microseconds period = std::chrono::microseconds(0));

    Timer(Timer&& other) noexcept;
    /// Resets this timer (its own action is destroyed), then takes the other's.
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Destroys the action at once; a queued entry is dropped when its time comes.
    ~Timer();

    /// Arms the timer to run `delay` from now, or moves it there. A delay of 0 runs the action
    /// at the next turn of the worker, never inside this call. False when the timer is spent,
    /// or when the queue refuses the wake-up because it is shutting down.
    bool Reschedule(std::chrono::milliseconds delay);

    /// Disarms the timer and keeps its action for a later `Reschedule`. Returns whether it was
    /// armed.
    bool Cancel();

    /// Destroys the action and detaches the timer from it; the timer is spent afterwards.
    void Reset();

    bool IsArmed() const noexcept;

    /// A view of the item, or of a fresh empty item when the timer has none.
    Lock AcquireLock() const;

private:
    TimerQueue* queue_ = nullptr;
    std::shared_ptr<TimerItem> item_;
};

}  // namespace comm
