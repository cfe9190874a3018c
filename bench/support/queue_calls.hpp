#pragma once

#include <future>

#include "internal/async/task_queue.hpp"

namespace parla_bench {

/// Runs `f` on `queue` and waits until it has returned: the library's internals are used from
/// their own queue only.
template <class F>
void run_on(nuvik::task_queue& queue, F f) {
    std::promise<void> ran;
    queue.post([&] {
        f();
        ran.set_value();
    });
    ran.get_future().wait();
}

}  // namespace parla_bench
