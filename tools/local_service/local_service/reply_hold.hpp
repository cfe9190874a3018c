#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace local_service {

/// What a hold shares between the test's handle, the service's list of holds and the requests
/// it holds. Thread-safe.
class reply_hold_state {
public:
    /// `count` requests to `method` `target`; a negative count takes every one until released.
    reply_hold_state(std::string method, std::string target, int count);

    reply_hold_state(const reply_hold_state&) = delete;
    reply_hold_state& operator=(const reply_hold_state&) = delete;

    /// Takes a request to `method` `target` into the hold, unless it is released, used up or
    /// detached; `resume` is then called once the hold is released. It is called with the hold's
    /// lock held, so it must only hand the work on (post it), never wait.
    bool take(const std::string& method, const std::string& target, std::function<void()> resume);
    /// Whether the hold can take no further request.
    bool spent() const;

    void release();
    /// The service stops: the requests waiting are dropped unanswered, and nothing more is taken.
    void detach();

    std::size_t reached() const;
    bool wait_until_reached(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    const std::string method_;
    const std::string target_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int remaining_;
    std::size_t reached_ = 0;
    bool released_ = false;
    bool detached_ = false;
    std::vector<std::function<void()>> waiting_;
};

/// Replies that the service holds back until the test releases them (see
/// `server::hold_replies`). The requests are recorded at once; their replies are chosen and
/// written only after the release. Meanwhile the service goes on serving other requests and
/// connections. Releasing happens at the latest when the handle is destroyed. Every operation may
/// be called from any thread.
class reply_hold {
public:
    explicit reply_hold(std::shared_ptr<reply_hold_state> state) noexcept;
    reply_hold(reply_hold&& other) noexcept;
    /// Releases the hold this handle had before.
    reply_hold& operator=(reply_hold&& other) noexcept;
    ~reply_hold();

    reply_hold(const reply_hold&) = delete;
    reply_hold& operator=(const reply_hold&) = delete;

    /// Waits until `count` requests have been taken into the hold; false when they have not
    /// within `timeout`.
    bool wait_until_reached(std::chrono::milliseconds timeout, std::size_t count = 1) const;
    /// How many requests the hold has taken so far.
    std::size_t reached() const;
    /// Lets the held replies go, and ends the hold: later requests are answered at once.
    void release() const;

private:
    std::shared_ptr<reply_hold_state> state_;
};

}  // namespace local_service
