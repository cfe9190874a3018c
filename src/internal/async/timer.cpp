#include "internal/async/timer.hpp"

#include <utility>

namespace comm {

Timer::Timer(TimerQueue& queue, Task<void()>&& action, std::chrono::microseconds period)
    : queue_(&queue), item_(TimerQueue::MakeItem(std::move(action), TimePoint(), period.count())) {}

Timer::Timer(TimerQueue& queue, TimePoint first_due, Task<void()>&& action,
             std::chrono::microseconds period)
    : queue_(&queue), item_(TimerQueue::MakeItem(std::move(action), first_due, period.count())) {
    if (first_due.IsSet()) {
        queue_->AddTimer(item_);
    }
}

Timer::Timer(Timer&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)), item_(std::move(other.item_)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        Reset();
        queue_ = std::exchange(other.queue_, nullptr);
        item_ = std::move(other.item_);
    }
    return *this;
}

Timer::~Timer() {
    Reset();
}

bool Timer::Reschedule(std::chrono::milliseconds delay) {
    if (!item_ || queue_ == nullptr) {
        return false;
    }
    const TimePoint due = TimePoint::Now() + delay;
    TimerItem& current = *item_;
    if (current.due == due) {
        return true;
    }
    if (current.due.IsSet() && current.due < due) {
        // The queued entry stays; when it comes up, it queues the item again for this time.
        current.due = due;
        return true;
    }

    // Not armed, or moved earlier: the action moves to a new item, so that the entries of the
    // old one are dropped when they come up. An action running right now is out of its item; it
    // counts as present and follows the new item once its call returns.
    const bool running = queue_->HoldsRunningAction(&current);
    if (!current.task && !running) {
        return false;
    }
    std::shared_ptr<TimerItem> fresh = TimerQueue::MakeItem(
        running ? Task<void()>() : std::move(current.task), due, current.period_us);
    current.task = Task<void()>();
    current.due = TimePoint();
    if (running) {
        queue_->running_action_home_ = fresh.get();
    }
    item_ = std::move(fresh);
    return queue_->AddTimer(item_);
}

bool Timer::Cancel() {
    if (!item_ || queue_ == nullptr) {
        return false;
    }
    const bool armed = item_->due.IsSet();
    item_->due = TimePoint();
    return armed;
}

void Timer::Reset() {
    if (!item_) {
        return;
    }
    if (queue_ != nullptr && queue_->HoldsRunningAction(item_.get())) {
        // Reset from inside its own action: the action is dropped once its call returns.
        queue_->running_action_home_ = nullptr;
    }
    item_->task = Task<void()>();
    item_->due = TimePoint();
    item_.reset();
}

bool Timer::IsArmed() const noexcept {
    return queue_ != nullptr && item_ && item_->due.IsSet();
}

Timer::Lock Timer::AcquireLock() const {
    if (item_) {
        return Lock(item_);
    }
    return Lock(TimerQueue::MakeItem(Task<void()>(), TimePoint(), 0));
}

}  // namespace comm
