#pragma once

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/notifier/notifier_handler_id.hpp"
#include "internal/nuvik/notifier/single_event_notifier.hpp"

namespace nuvik {

/// Typed fan-out of events: one `single_event_notifier` per listed event type (its slot), each
/// type listed once. Registration, removal and firing all happen on the thread of the queue the
/// notifier is bound to; nothing is locked.
///
/// Public registrations (`add_handler`) get an id of their own, returned as an owning pointer.
/// Owner registrations (`get<E>().add_handler(owner, ...)`) use the owner's address and are
/// removed together with `remove_all_handlers(owner)`.
template <class... Events>
class notifier_base {
public:
    static constexpr std::size_t slot_count = sizeof...(Events);

    /// The slot of event type E: its position in the type list.
    template <class E>
    static constexpr std::size_t slot_of() noexcept {
        constexpr bool matches[] = {std::is_same_v<E, Events>...};
        for (std::size_t i = 0; i < slot_count; ++i) {
            if (matches[i]) {
                return i;
            }
        }
        return slot_count;
    }

    explicit notifier_base(task_queue& queue) noexcept : queue_(&queue) {}

    /// Destroys every handler's callback without calling it: the slots from the last to the
    /// first, each from its last handler to its first, so what was registered later goes first.
    ~notifier_base() { destroy_slots(std::make_index_sequence<slot_count>{}); }

    notifier_base(const notifier_base&) = delete;
    notifier_base& operator=(const notifier_base&) = delete;

    template <class E>
    single_event_notifier<E>& get() noexcept {
        return std::get<single_event_notifier<E>>(slots_);
    }

    /// Registers `callable` for events of type E under a new id, returned to the caller, who
    /// removes the handler with `remove_handler`.
    template <class E, class F>
    std::unique_ptr<notifier_handler_id_t> add_handler(F&& callable) {
        typename single_event_notifier<E>::callback_type callback{
            std::decay_t<F>(std::forward<F>(callable))};
        auto id = std::make_unique<notifier_handler_id_t>();
        get<E>().add_handler_internal(std::move(callback), id.get());
        return id;
    }

    /// Removes the handler of type E carrying `id` and frees the id; when there is none, the
    /// caller's pointer keeps its id.
    template <class E>
    void remove_handler(std::unique_ptr<notifier_handler_id_t>&& id) {
        if (id && get<E>().remove_handler_internal(id.get())) {
            id.reset();
        }
    }

    /// Removes the registrations of `owner` from every slot, in slot order.
    template <class Owner>
    void remove_all_handlers(Owner* owner) {
        const notifier_handler_id_t* const id = handler_id_of(owner);
        std::apply([id](auto&... slot) { (slot.remove_handler_internal(id), ...); }, slots_);
    }

    /// Calls every handler of type E with `event`, in registration order.
    template <class E>
    void fire(const E& event) noexcept {
        get<E>().fire(event);
    }

    task_queue& queue() const noexcept { return *queue_; }

private:
    template <std::size_t... Slot>
    void destroy_slots(std::index_sequence<Slot...> /*slots*/) noexcept {
        (std::get<slot_count - 1 - Slot>(slots_).destroy_handlers(), ...);
    }

    std::tuple<single_event_notifier<Events>...> slots_;
    task_queue* queue_;
};

}  // namespace nuvik
