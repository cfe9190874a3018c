#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "internal/async/task_queue.hpp"

namespace nuvik {

/// Posts to a task queue through a shared validity flag: after `cancel_all_tasks()` (or the
/// destruction of this object) every task it posted, and every task it posts later, does
/// nothing when it runs; its callable is destroyed without having been called.
///
/// `post` may be called from any thread. `cancel_all_tasks` and the destructor run on the target
/// queue's thread, once every source of posts has stopped.
class cancellable_task_queue {
public:
    /// The shared flag; it lives on in the tasks that still hold it.
    struct guard {
        bool active = true;
    };

    explicit cancellable_task_queue(task_queue& target)
        : target_(target), guard_(std::make_shared<guard>()) {}

    ~cancellable_task_queue() { cancel_all_tasks(); }

    cancellable_task_queue(const cancellable_task_queue&) = delete;
    cancellable_task_queue& operator=(const cancellable_task_queue&) = delete;

    template <class F>
    void post(F&& f) {
        target_.post([f = std::decay_t<F>(std::forward<F>(f)), flag = guard_]() mutable {
            if (flag && flag->active) {
                f();
            }
        });
    }

    /// Turns every task posted so far, and every later one, into a task that does nothing.
    /// A second call does nothing.
    void cancel_all_tasks() noexcept {
        if (guard_) {
            guard_->active = false;
            guard_.reset();
        }
    }

private:
    task_queue& target_;
    std::shared_ptr<guard> guard_;
};

}  // namespace nuvik
