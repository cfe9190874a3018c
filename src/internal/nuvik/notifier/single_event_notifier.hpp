#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/async/task.hpp"
#include "internal/nuvik/notifier/notifier_handler_id.hpp"

namespace nuvik {

/// One registered handler of events of type E.
template <class E>
struct handler {
    comm::Task<void(const E&)> callback;
    notifier_handler_id_t* id;
};

/// The handlers of one event type, in registration order; no two carry the same id.
///
/// Firing calls every handler in place, in order, each inside a catch-all: an exception thrown
/// by a handler is dropped silently and the next handler is called. While the type fires, the
/// handler list is left untouched: additions and removals asked for meanwhile (by a handler, or
/// by what a handler destroys) take effect when the outermost firing of the type ends, and a
/// handler removed meanwhile is not called any more in that firing. Used on one queue's thread.
template <class E>
class single_event_notifier {
public:
    using callback_type = comm::Task<void(const E&)>;

    single_event_notifier() = default;
    /// Destroys the handlers' callbacks without calling them, the last registered first.
    ~single_event_notifier() { destroy_handlers(); }

    single_event_notifier(const single_event_notifier&) = delete;
    single_event_notifier& operator=(const single_event_notifier&) = delete;

    /// Destroys every handler's callback, the last registered first; the list is left empty.
    void destroy_handlers() noexcept {
        while (!handlers_.empty()) {
            handlers_.pop_back();
        }
    }

    /// Registers `callable` under the address of `owner`. A second registration of the same
    /// owner is ignored; the first callback stays.
    template <class Owner, class F>
    void add_handler(Owner* owner, F&& callable) {
        add_handler_internal(callback_type(std::decay_t<F>(std::forward<F>(callable))),
                             handler_id_of(owner));
    }

    /// Registers the owner's `on_event(const E&)`.
    template <class Owner>
    void add_handler(Owner* owner) {
        add_handler(owner, [owner](const E& event) { owner->on_event(event); });
    }

    /// Appends {callback, id} unless a handler with `id` is registered; then the callback is
    /// dropped.
    void add_handler_internal(callback_type&& callback, notifier_handler_id_t* id) {
        if (firing_ == 0) {
            append_unless_present(handlers_, std::move(callback), id);
            return;
        }
        if (!registered(id)) {
            deferred_.push_back(change{std::move(callback), id, true});
        }
    }

    /// Removes the handler carrying `id`; false when there is none.
    bool remove_handler_internal(const notifier_handler_id_t* id) {
        if (firing_ == 0) {
            return remove_handler_internal(handlers_, id);
        }
        if (!registered(id)) {
            return false;
        }
        deferred_.push_back(change{callback_type(), id, false});
        return true;
    }

    /// Erases the first handler carrying `id` from `handlers`; the others keep their order.
    static bool remove_handler_internal(std::vector<handler<E>>& handlers,
                                        const notifier_handler_id_t* id) {
        const auto found = find(handlers, id);
        if (found == handlers.end()) {
            return false;
        }
        // Destroyed once the vector is consistent again, in case the callable's destructor
        // reaches this notifier.
        callback_type dropped = std::move(found->callback);
        handlers.erase(found);
        return true;
    }

    /// Calls every handler registered when the firing starts with `event`.
    void fire(const E& event) noexcept {
        ++firing_;
        handler<E>* const first = handlers_.data();
        handler<E>* const last = first + handlers_.size();
        for (handler<E>* current = first; current != last; ++current) {
            if (!deferred_.empty() && removed_meanwhile(current->id)) {
                continue;
            }
            try {
                current->callback(event);
            } catch (...) {
            }
        }
        if (--firing_ == 0 && !deferred_.empty()) {
            apply_deferred();
        }
    }

    const std::vector<handler<E>>& handlers() const noexcept { return handlers_; }
    /// For an owner that calls the handlers itself: the list, which it must not change while
    /// walking it.
    std::vector<handler<E>>& handlers() noexcept { return handlers_; }

private:
    /// An addition (with its callback) or a removal asked for while the type fires.
    struct change {
        callback_type callback;
        const notifier_handler_id_t* id;
        bool add;
    };

    static auto find(std::vector<handler<E>>& handlers, const notifier_handler_id_t* id) {
        return std::find_if(handlers.begin(), handlers.end(),
                            [id](const handler<E>& h) { return h.id == id; });
    }

    static void append_unless_present(std::vector<handler<E>>& handlers, callback_type&& callback,
                                      notifier_handler_id_t* id) {
        if (find(handlers, id) == handlers.end()) {
            handlers.push_back(handler<E>{std::move(callback), id});
        }
    }

    /// Whether `id` is registered once the deferred changes are applied.
    bool registered(const notifier_handler_id_t* id) {
        bool present = find(handlers_, id) != handlers_.end();
        for (const change& c : deferred_) {
            if (c.id == id) {
                present = c.add;
            }
        }
        return present;
    }

    bool removed_meanwhile(const notifier_handler_id_t* id) const noexcept {
        return std::any_of(deferred_.begin(), deferred_.end(),
                           [id](const change& c) { return !c.add && c.id == id; });
    }

    void apply_deferred() {
        std::vector<change> changes;
        changes.swap(deferred_);
        for (change& c : changes) {
            if (c.add) {
                append_unless_present(handlers_, std::move(c.callback),
                                      const_cast<notifier_handler_id_t*>(c.id));
            } else {
                remove_handler_internal(handlers_, c.id);
            }
        }
    }

    std::vector<handler<E>> handlers_;
    std::vector<change> deferred_;
    unsigned firing_ = 0;  // nesting depth of `fire`
};

}  // namespace nuvik
