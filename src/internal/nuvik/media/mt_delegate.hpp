#pragma once

#include <type_traits>
#include <utility>

#include "internal/async/cancellable_task_queue.hpp"
#include "internal/async/task_queue.hpp"

namespace nuvik {

/// Hands events from any thread to one notifier on the SDK queue: each event is moved into a
/// task that fires it there, in posting order. Deliveries still queued when the delegate is
/// destroyed do nothing.
///
/// `Notifier` is a `notifier_base` whose event types include every `E` posted. The delegate is
/// created and destroyed on the SDK thread, and destroyed only once no thread posts any more.
template <class Notifier>
class mt_delegate {
public:
    mt_delegate(task_queue& sdk_queue, Notifier& notifier)
        : deliveries_(sdk_queue), notifier_(&notifier) {}

    mt_delegate(const mt_delegate&) = delete;
    mt_delegate& operator=(const mt_delegate&) = delete;

    /// Posts the delivery of `event` and returns; from any thread. On the SDK thread, unless
    /// the delegate has gone, every handler of `E` runs with the event, in registration order;
    /// what a handler throws is dropped.
    template <class E>
    void post(E&& event) {
        static_assert(!std::is_lvalue_reference_v<E>, "events are moved into their delivery");
        deliveries_.post(
            [this, event = std::move(event)]() { notifier_->template fire<E>(event); });
    }

private:
    cancellable_task_queue deliveries_;
    Notifier* notifier_;
};

}  // namespace nuvik
