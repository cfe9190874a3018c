/*
 * Keeps blocks in a map ordered by due time, from which a single thread takes the earliest,
 * sleeping until it is due. The mutex guards the map, the unserved list and the stop flag. It is
 * free while a block runs, so a block may itself post another.
 */
#include "internal/nuvik/media/main_dispatch_queue.hpp"

#include <pthread.h>

#include <utility>

namespace nuvik {

main_dispatch_queue::main_dispatch_queue() : main_dispatch_queue(options()) {}

main_dispatch_queue::main_dispatch_queue(options choice) : choice_(choice) {
    // Started in the body, once the members that serve() uses exist.
    thread_ = std::thread([this] { serve(); });
    pthread_setname_np(thread_.native_handle(), "nuvik_main");
}

main_dispatch_queue::~main_dispatch_queue() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so the thread cannot miss the wake-up between testing the flag and
        // starting to wait.
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void main_dispatch_queue::dispatch_async(comm::Task<void()>&& block) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        switch (choice_.mode) {
            case behaviour::serve:
                // Blocks with equal times stay in posting order, since a multimap inserts behind
                // equal keys.
                due_.emplace(clock::now(), std::move(block));
                break;
            case behaviour::late:
                due_.emplace(clock::now() + choice_.late_by, std::move(block));
                break;
            case behaviour::never:
                unserved_.push_back(std::move(block));
                return;
        }
    }
    changed_.notify_one();
}

void main_dispatch_queue::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto first = due_.begin();
        if (first->first > clock::now()) {
            // The loop looks again after waking, which covers spurious wake-ups, a stop and new
            // blocks.
            changed_.wait_until(lock, first->first);
            continue;
        }
        comm::Task<void()> block = std::move(first->second);
        due_.erase(first);
        lock.unlock();
        try {
            block();
        } catch (...) {
            // A block that throws ends itself, not the queue.
        }
        // Frees what the block captured while the mutex is not held; a captured object whose
        // destructor posts a block would otherwise deadlock.
        block = comm::Task<void()>();
        lock.lock();
    }
}

}  // namespace nuvik
