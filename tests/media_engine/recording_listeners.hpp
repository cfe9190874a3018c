/*
 * Collects asynchronous callbacks so that a test can wait for them and then inspect their
 * contents, order and threads. Each handle_event overload moves its argument into the one recorder
 * of its listener, which appends it under a mutex and wakes waiting tests. Because all event types
 * of a listener share a single list, arrival order is kept across types. The test side first waits
 * for a total count and then reads copies, so callbacks may keep arriving while it looks at them.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "zarvo/parla/media_engine.hpp"
#include "zarvo/parla/media_engine_base.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace media_engine_test {

namespace testing = zarvo::parla::internal::testing;

/// One callback as a listener received it.
template <class Event>
struct received {
    Event event;
    std::thread::id thread;
};

/// Keeps every callback with its thread; tests wait for a number of them.
template <class Event>
class recorder {
public:
    // Callers pass a concrete event such as session_created; it converts implicitly to a temporary
    // Event, which this rvalue reference binds to.
    void add(Event&& event) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // The thread id is the callback's own because add runs synchronously inside
            // handle_event; handing the event to another thread first would record the wrong one.
            events_.push_back({std::move(event), std::this_thread::get_id()});
        }
        // Notified after the lock is released, so a woken waiter does not immediately block on the
        // mutex.
        changed_.notify_all();
    }

    /// Waits until `count` callbacks have arrived; false after `timeout`.
    bool wait_for(std::size_t count,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked under the lock before sleeping and after each wakeup, so
        // earlier callbacks count and spurious wakeups do no harm. The count is a total since
        // construction: after two events, waiting for one more means passing 3.
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }

    // Returns a copy, so the lock is held only while copying and the caller can iterate without
    // blocking callbacks.
    std::vector<received<Event>> events() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    /// The events of type T, in order.
    template <class T>
    std::vector<T> of() const {
        std::vector<T> matching;
        // The locking is left to events(): the mutex is not recursive, so also taking it here
        // would deadlock. The returned temporary lives until the loop ends.
        for (const auto& entry : events()) {
            if (const T* event = std::get_if<T>(&entry.event)) {
                matching.push_back(*event);
            }
        }
        return matching;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<received<Event>> events_;
};

// One override per event type, all feeding the same list, so wait_for counts every kind of session
// event together.
class session_recorder : public zarvo::parla::internal::media_engine::listener,
                         public recorder<testing::session_event> {
public:
    void handle_event(zarvo::parla::internal::session_created&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::internal::ice_gathering_complete&& e) override {
        add(std::move(e));
    }
    void handle_event(zarvo::parla::internal::session_error&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::video_track_removed&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::video_track_added&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::audio_track_removed&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::audio_track_added&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::internal::hmx_error&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::internal::peer_connection_status_changed&& e) override {
        add(std::move(e));
    }
};

// Device events go to a list of their own, separate from any session_recorder, so the two counts
// never mix.
class device_recorder : public zarvo::parla::internal::media_engine_base::device_listener,
                        public recorder<testing::device_event> {
public:
    void handle_event(zarvo::parla::audio_device_added&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::audio_device_removed&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::audio_device_changed&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::audio_device_timeout_failure&& e) override {
        add(std::move(e));
    }
    void handle_event(zarvo::parla::video_device_added&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::video_device_removed&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::video_device_changed&& e) override { add(std::move(e)); }
    void handle_event(zarvo::parla::video_device_error&& e) override { add(std::move(e)); }
};

}  // namespace media_engine_test
