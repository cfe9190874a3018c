#include "internal/nuvik/components/platform_boost/boost_socket_and_task_queue_impl.hpp"

#include <pthread.h>

#include <exception>

#include "internal/nuvik/components/io/logger.hpp"

namespace nuvik {

namespace {

void name_current_thread(const std::string& name) {
#if defined(__APPLE__)
    pthread_setname_np(name.c_str());
#else
    constexpr std::size_t kMaxNameLength = 15;  // the kernel's limit, without the terminator
    pthread_setname_np(pthread_self(), name.substr(0, kMaxNameLength).c_str());
#endif
}

}  // namespace

std::unique_ptr<task_queue> task_queue::create(const std::string& name) {
    return std::make_unique<task_queue_boost>(name);
}

void task_queue::end_when_idle() {
    task_queue_boost::of(*this).begin_shutdown_here();
}

task_queue_boost::task_queue_boost(const std::string& name)
    // No single-thread hint: with it, Asio keeps what the worker posts in a private queue until
    // the running task returns, so a task posted by another thread in the meantime (say, after
    // the running task signalled it) would run first. Every post goes to the shared queue, in
    // the order of the posts.
    : context_(),
      executor_(boost::asio::require(context_.get_executor(),
                                     boost::asio::execution::blocking.never,
                                     boost::asio::execution::allocator(state_allocator<void>()))),
      work_guard_(std::in_place, context_.get_executor()),
      worker_([this, name] { run(name); }) {}

task_queue_boost::~task_queue_boost() {
    if (is_current()) {
        // The worker cannot join itself, and the context would be destroyed under its own run.
        NUVIK_LOG_ERROR << "Task queue destroyed on its own worker thread";
        std::terminate();
    }
    post([this] { begin_shutdown(); });
    worker_.join();
}

bool task_queue_boost::is_current() const {
    return std::this_thread::get_id() == worker_.get_id();
}

void task_queue_boost::post(comm::Task<void()>&& task) {
    executor_.execute(std::move(task));
}

bool task_queue_boost::ScheduleTimer(comm::TimePoint when) {
    if (!work_guard_) {
        return false;
    }
    if (!wake_up_) {
        wake_up_.emplace(context_);
    }
    if (wait_pending_) {
        wake_up_->cancel();  // its completion sees operation_aborted and does nothing
        wait_pending_ = false;
    }
    wake_up_->expires_at(when.ToSteadyClock());
    wake_up_->async_wait([this](const boost::system::error_code& error) { on_wake_up(error); });
    wait_pending_ = true;
    return true;
}

void task_queue_boost::on_wake_up(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
        return;
    }
    wait_pending_ = false;
    if (!work_guard_) {
        return;  // timers do not run once shutdown has begun
    }
    ProcessTimers();
}

void task_queue_boost::begin_shutdown_here() {
    if (!is_current()) {
        NUVIK_LOG_ERROR << "A task queue's early shutdown was asked off its worker thread";
        std::terminate();
    }
    begin_shutdown();
}

void task_queue_boost::begin_shutdown() {
    work_guard_.reset();
    // Unconditionally: a wait may be pending even when a stale completion cleared the flag.
    if (wake_up_) {
        wake_up_->cancel();
    }
    wait_pending_ = false;
}

void task_queue_boost::run(const std::string& name) {
    name_current_thread(name);
    // Tasks never let an exception escape; one that does anyway is a bug of the task, which
    // must not take the queue and every later task with it.
    while (true) {
        try {
            context_.run();
            return;
        } catch (...) {
            NUVIK_LOG_ERROR << "Uncaught exception in a task of queue " << name << ": "
                            << std::current_exception();
        }
    }
}

}  // namespace nuvik
