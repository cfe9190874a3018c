#include "callback_thread.hpp"

#include <pthread.h>

#include <cassert>

#include "registry.hpp"

namespace parla_media {

callback_thread::callback_thread(const char* name) {
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), name);
    registry::instance().thread_started();
}

callback_thread::~callback_thread() {
    stop();
}

void callback_thread::post(std::function<void()> callback, clock::duration delay) {
    const clock::time_point due = clock::now() + delay;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        // Equal keys keep their insertion order, so callbacks due together run as posted.
        queued_.emplace(due, std::move(callback));
    }
    changed_.notify_one();
}

void callback_thread::stop() noexcept {
    assert(std::this_thread::get_id() != thread_.get_id());
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
    // The dropped callbacks go here, on the stopping thread, after the last one has run.
    queued_.clear();
    registry::instance().thread_stopped();
}

void callback_thread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (queued_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto first = queued_.begin();
        if (first->first > clock::now()) {
            changed_.wait_until(lock, first->first);
            continue;
        }
        std::function<void()> callback = std::move(first->second);
        queued_.erase(first);
        lock.unlock();
        try {
            callback();
        } catch (...) {
            // A listener that throws loses that callback only.
        }
        callback = nullptr;
        lock.lock();
    }
}

}  // namespace parla_media
