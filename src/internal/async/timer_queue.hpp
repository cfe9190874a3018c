#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "internal/async/task.hpp"
#include "internal/async/time_point.hpp"

namespace comm {

class Timer;

/// What a timer heap needs from the task queue that carries it: one wake-up at a time.
class TimerQueueImpl {
public:
    virtual ~TimerQueueImpl() = default;

    /// Arranges for the owner to call `TimerQueue::ProcessTimers` at or after `when`, replacing
    /// any earlier request. False when it cannot (the queue is shutting down).
    virtual bool ScheduleTimer(TimePoint when) = 0;

    /// Whether a wake-up is genuine; `ProcessTimers` does nothing when it is not.
    virtual bool HasExpired() = 0;
};

/// The heap of timer entries of one task queue. It has no lock: timers are armed, moved,
/// cancelled and run on the queue's worker thread only.
///
/// Moving a timer later does not touch the heap: stale entries stay queued and are sorted out
/// when they come up, and cancelled or superseded entries are dropped the same way.
class TimerQueue {
public:
    /// The lock of an item; it provides no exclusion, everything runs on one thread.
    struct NoLock {
        void lock() noexcept {}
        void unlock() noexcept {}
    };

    /// The shared state of one timer.
    struct TimerItem {
        TimerItem(Task<void()>&& action, TimePoint first_due, std::int64_t period_us) noexcept
            : task(std::move(action)), due(first_due), period_us(period_us) {}

        Task<void()> task;  // empty after a reset, or once the action moved to a newer item
        NoLock lock;
        TimePoint due;           // when the item runs next; unset when not armed
        std::int64_t period_us;  // > 0: periodic; 0: one-shot
    };

    /// One heap entry: the item and the due time it had when it was queued.
    struct QueuedTimer {
        std::shared_ptr<TimerItem> item;
        TimePoint due;

        friend bool operator>(const QueuedTimer& a, const QueuedTimer& b) noexcept {
            return a.due > b.due;
        }
    };

    explicit TimerQueue(TimerQueueImpl& backend) noexcept;
    ~TimerQueue();

    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    /// Makes the shared state of a new timer.
    static std::shared_ptr<TimerItem> MakeItem(Task<void()>&& action, TimePoint due,
                                               std::int64_t period_us);

    /// Queues the item at its current due time; asks the backend for an earlier wake-up when
    /// the item comes first. Returns the backend's answer, or true when no new wake-up was
    /// needed.
    bool AddTimer(const std::shared_ptr<TimerItem>& item);

    /// Records `when` as the requested wake-up and passes it to the backend.
    bool ScheduleTimer(TimePoint when);

    /// Runs every entry that is due. Called by the backend's wake-up. An action should not
    /// throw; when one does anyway, the others of the pass still run and every timer is queued
    /// again as if it had returned, and then the first exception is rethrown.
    void ProcessTimers();

    /// Runs or re-queues one entry taken off the heap. What the action throws is rethrown once
    /// its timer is queued again.
    void ExecuteTimer(QueuedTimer& entry);

    void Init() noexcept {}
    void Shutdown() noexcept {}

private:
    friend class Timer;
    struct RunningAction;

    /// The bookkeeping after a run: queues the item again or disarms it.
    void FinishRun(const QueuedTimer& entry, std::int64_t period_us);

    /// True while `item` stands for the action that `ExecuteTimer` is running: its Task is out
    /// of the item for the duration of the call.
    bool HoldsRunningAction(const TimerItem* item) const noexcept {
        return running_action_home_ == item && item != nullptr;
    }

    std::vector<QueuedTimer> heap_;
    TimePoint scheduled_;
    TimerQueueImpl& backend_;

    // Where the running action goes back when its call returns: the item it came from, the newer
    // item a `Reschedule` from inside the action made, or null when the action's timer was reset
    // meanwhile. Every item named here is kept alive by its heap entry until the call returns.
    TimerItem* running_action_home_ = nullptr;
    std::vector<QueuedTimer> due_now_;  // the entries of one pass; kept to reuse its storage
};

}  // namespace comm
