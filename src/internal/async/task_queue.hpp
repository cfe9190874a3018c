#pragma once

#include <memory>
#include <string>

#include "internal/async/task.hpp"
#include "internal/async/time_point.hpp"
#include "internal/async/timer_queue.hpp"

namespace nuvik {

/// A single-thread executor: one worker thread runs the posted tasks one at a time, each to its
/// end, in the order in which they were posted from any one thread. The queue is also the clock
/// of its timers (`comm::Timer` takes the queue as its `comm::TimerQueue`); an implementation
/// provides the heap's wake-ups (`comm::TimerQueueImpl`), on the worker thread only.
///
/// A queue is destroyed from another thread, never from inside one of its own tasks: the
/// destructor lets every task still queued (and what those post) run, then joins the worker.
class task_queue : private comm::TimerQueueImpl, public comm::TimerQueue {
public:
    /// Starts a queue whose worker thread carries `name` ("nuviksdk", "nuvik_media").
    /// Throws `std::system_error` when the thread cannot be started.
    static std::unique_ptr<task_queue> create(const std::string& name);

    ~task_queue() override;

    task_queue(const task_queue&) = delete;
    task_queue& operator=(const task_queue&) = delete;

    /// Whether the calling thread is the worker thread. Callable from any thread.
    virtual bool is_current() const = 0;

    /// Queues `task`, which must be set, to run later on the worker thread; never runs it inside
    /// this call, also when called on the worker itself. Callable from any thread.
    virtual void post(comm::Task<void()>&& task) = 0;

    /// Worker thread only, from the last task its owner needs: begins the shutdown at once, as
    /// the destructor would, so that the worker ends as soon as what is queued (and what that
    /// queues) has run, instead of sleeping until the destructor wakes it; timers no longer
    /// run. A task posted once the worker has ended is destroyed without running. The
    /// destructor still joins the worker.
    void end_when_idle();

protected:
    task_queue() noexcept;
};

}  // namespace nuvik
