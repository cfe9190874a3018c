#include "internal/nuvik/media/system_main_loop.hpp"

#include <future>
#include <memory>

namespace nuvik {

bool system_main_loop::is_running(main_dispatch_queue& main_queue,
                                  std::chrono::nanoseconds timeout) {
    // Shared with the block, which may run after this probe has given up on it.
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> ran_in_time = ran->get_future();
    main_queue.dispatch_async([ran]() { ran->set_value(); });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return ran_in_time.wait_until(deadline) == std::future_status::ready;
}

}  // namespace nuvik
