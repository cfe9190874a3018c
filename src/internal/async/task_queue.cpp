#include "internal/async/task_queue.hpp"

namespace nuvik {

// The heap asks this queue, as its backend, for wake-ups.
task_queue::task_queue() noexcept : comm::TimerQueue(static_cast<comm::TimerQueueImpl&>(*this)) {}

task_queue::~task_queue() = default;

}  // namespace nuvik
