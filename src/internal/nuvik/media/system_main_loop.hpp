#pragma once

#include <chrono>

#include "internal/nuvik/media/main_dispatch_queue.hpp"

namespace nuvik {

/// Whether the main dispatch queue is served, asked before local video starts.
class system_main_loop {
public:
    /// How long a probe waits for its block.
    static constexpr std::chrono::nanoseconds probe_timeout = std::chrono::seconds(1);

    /// Posts a block to `main_queue` and waits until it has run or `timeout` has passed since
    /// it was posted: true when it ran in time. Blocks the calling thread, which must not be
    /// the queue's own, for at most `timeout`. A block that runs after its probe gave up
    /// changes nothing, and every probe waits for its own block.
    static bool is_running(main_dispatch_queue& main_queue,
                           std::chrono::nanoseconds timeout = probe_timeout);
};

}  // namespace nuvik
