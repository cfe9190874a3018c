#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/async/task.hpp"

namespace nuvik {

/// Linux's counterpart of the application's main dispatch queue, which local video needs to
/// be served: a thread of its own, started by the constructor and joined by the destructor,
/// that runs the blocks posted to it one at a time, in posting order.
///
/// Tests choose a queue that never serves its blocks, or one that serves each of them late.
class main_dispatch_queue {
public:
    enum class behaviour {
        serve,  ///< every block runs as soon as the thread gets to it
        never,  ///< no block ever runs; they are destroyed with the queue
        late,   ///< every block runs `late_by` after it was posted
    };

    struct options {
        behaviour mode = behaviour::serve;
        std::chrono::milliseconds late_by{1500};
    };

    /// Starts the thread "nuvik_main", serving every block. Throws `std::system_error` when it
    /// cannot be started.
    main_dispatch_queue();
    /// The same with the behaviour of `choice`.
    explicit main_dispatch_queue(options choice);

    /// Stops the thread after the block that runs, destroys the blocks that have not run, and
    /// joins it. Not to be called from a block.
    ~main_dispatch_queue();

    main_dispatch_queue(const main_dispatch_queue&) = delete;
    main_dispatch_queue& operator=(const main_dispatch_queue&) = delete;

    /// Queues `block` and returns at once, from any thread.
    void dispatch_async(comm::Task<void()>&& block);

private:
    using clock = std::chrono::steady_clock;

    void serve();

    const options choice_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<clock::time_point, comm::Task<void()>> due_;
    std::vector<comm::Task<void()>> unserved_;  // what a queue that never serves was given
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace nuvik
