#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace parla_media {

/// The thread on which an engine object calls its listener: callbacks run one at a time, in
/// the order of their due times, and of posting for equal ones. Stopping drops what has not
/// run yet and joins the thread; the destructor stops.
class callback_thread {
public:
    using clock = std::chrono::steady_clock;

    /// Starts the thread, named `name` (at most 15 characters).
    explicit callback_thread(const char* name);
    ~callback_thread();

    callback_thread(const callback_thread&) = delete;
    callback_thread& operator=(const callback_thread&) = delete;

    /// Queues `callback` to run `delay` from now. Callable from any thread; does nothing once
    /// the thread is stopping.
    void post(std::function<void()> callback, clock::duration delay = clock::duration::zero());

    /// Drops what is still queued, waits for the callback that runs, and joins the thread. Not
    /// to be called on the thread itself. A second call does nothing.
    void stop() noexcept;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<clock::time_point, std::function<void()>> queued_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace parla_media
