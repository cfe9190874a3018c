/*
 * Parks chosen replies until a test lets them go. take() counts a matching request and keeps its
 * resume callback, release() runs the kept callbacks, and detach() throws them away unrun. One
 * mutex guards the counters, flags and callbacks, so a request is either parked before a release
 * or turned away after it. The reply_hold handle shares that state and releases it when it is
 * destroyed or assigned over.
 */
#include "local_service/reply_hold.hpp"

#include <utility>

namespace local_service {

reply_hold_state::reply_hold_state(std::string method, std::string target, int count)
    : method_(std::move(method)), target_(std::move(target)), remaining_(count) {}

bool reply_hold_state::take(const std::string& method, const std::string& target,
                            std::function<void()> resume) {
    if (method != method_ || target != target_) {
        return false;
    }
    std::lock_guard lock(mutex_);
    if (released_ || detached_ || remaining_ == 0) {
        return false;
    }
    // A count of 2 goes 2, 1, 0 and turns the third request away; a negative count is left as it
    // is and so is never used up.
    if (remaining_ > 0) {
        --remaining_;
    }
    ++reached_;
    waiting_.push_back(std::move(resume));
    changed_.notify_all();
    return true;
}

bool reply_hold_state::spent() const {
    std::lock_guard lock(mutex_);
    return released_ || detached_ || remaining_ == 0;
}

void reply_hold_state::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    // Under the lock, so that a service stopping meanwhile cannot free what the resumes post to.
    for (auto& resume : waiting_) {
        resume();
    }
    // Emptied so that a second release, such as the one from the handle's destructor, resumes
    // nothing twice.
    waiting_.clear();
}

void reply_hold_state::detach() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        detached_ = true;
        dropped.swap(waiting_);
    }
    // The resumes own what they would have resumed; they go here, outside the lock.
}

std::size_t reply_hold_state::reached() const {
    std::lock_guard lock(mutex_);
    return reached_;
}

bool reply_hold_state::wait_until_reached(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return reached_ >= count; });
}

reply_hold::reply_hold(std::shared_ptr<reply_hold_state> state) noexcept
    : state_(std::move(state)) {}

reply_hold::reply_hold(reply_hold&& other) noexcept = default;

reply_hold& reply_hold::operator=(reply_hold&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

reply_hold::~reply_hold() {
    release();
}

bool reply_hold::wait_until_reached(std::chrono::milliseconds timeout, std::size_t count) const {
    // A moved-from handle has no state and reports false at once, even for a count of zero.
    return state_ && state_->wait_until_reached(count, timeout);
}

std::size_t reply_hold::reached() const {
    return state_ ? state_->reached() : 0;
}

void reply_hold::release() const {
    if (state_) {
        state_->release();
    }
}

}  // namespace local_service
