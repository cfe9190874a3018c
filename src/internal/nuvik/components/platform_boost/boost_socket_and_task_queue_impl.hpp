#pragma once

#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "internal/async/state_allocator.hpp"
#include "internal/async/task.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/time_point.hpp"

namespace nuvik {

/// The task queue over Boost.Asio: one `io_context` run by one named worker thread. Tasks,
/// the wake-up of the queue's timers and the completions of the sockets that run on the
/// context all run on that thread.
///
/// Every `task_queue` of the library is one of these; the sockets reach the I/O context of the
/// queue they are given through `task_queue_boost::of`.
class task_queue_boost final : public task_queue {
public:
    using context_executor = boost::asio::io_context::executor_type;

    /// Starts the worker, which names itself `name` and runs the context until shutdown.
    explicit task_queue_boost(const std::string& name);

    /// Lets every queued task (and what those post) and every pending operation on the context
    /// finish, then joins the worker. Must not run on the worker thread.
    ~task_queue_boost() override;

    /// The Asio queue behind a library queue.
    static task_queue_boost& of(task_queue& queue) noexcept {
        return static_cast<task_queue_boost&>(queue);
    }

    boost::asio::io_context& context() noexcept { return context_; }

    bool is_current() const override;
    void post(comm::Task<void()>&& task) override;

    /// Points the queue's one steady timer at `when`, replacing the wait pending on it.
    /// False once shutdown has begun. Worker thread only.
    bool ScheduleTimer(comm::TimePoint when) override;

    /// Always true: the steady timer completes only at or after its expiry.
    bool HasExpired() override { return true; }

    /// `task_queue::end_when_idle`: begins the shutdown on the worker thread itself; ends the
    /// process when called from any other thread.
    void begin_shutdown_here();

private:
    // Never blocking, so that a post never runs its task inline, also on the worker itself.
    // The operation that carries a Task needs a 64-byte block: it comes from the per-thread
    // cache of those, which the worker refills as it runs the tasks.
    using task_executor = decltype(boost::asio::require(
        std::declval<context_executor>(), boost::asio::execution::blocking.never,
        boost::asio::execution::allocator(state_allocator<void>())));

    void run(const std::string& name);
    void on_wake_up(const boost::system::error_code& error);
    void begin_shutdown();

    boost::asio::io_context context_;
    const task_executor executor_;
    // Keeps the run loop alive while nothing is queued; released once, when shutdown begins.
    std::optional<boost::asio::executor_work_guard<context_executor>> work_guard_;
    // The single wake-up of the timer heap, made by the first `ScheduleTimer`: an Asio timer
    // brings the context's reactor (an epoll set, an eventfd and a timerfd), which a queue whose
    // tasks never arm a timer nor open a socket does without. Worker thread only.
    std::optional<boost::asio::steady_timer> wake_up_;
    bool wait_pending_ = false;
    // Last: the worker starts running tasks, which may arm the wake-up, as soon as it exists.
    std::thread worker_;
};

}  // namespace nuvik
