#pragma once

// The connection of one application handler, and what a registration puts into its notifier.
// Included at the end of sdk_impl.hpp, whose registrations build these connections.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "internal/async/task.hpp"
#include "internal/nuvik/notifier/notifier_handler_id.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "zarvo/parla/event_handler_connection.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/service_result.hpp"

namespace nuvik {

/// Hands a registration id to a process-wide reserve that is never destroyed and never frees
/// what it holds. An id whose handler may still be registered must not be freed, or a later
/// registration could receive its address and be ignored as already present; kept reachable,
/// it is no leak either. Any thread; never throws (without memory, the id is left allocated).
struct keep_in_reserve {
    void operator()(notifier_handler_id_t* id) const noexcept;
};

/// A registration id that goes to the reserve unless it is explicitly released.
using kept_registration_id = std::unique_ptr<notifier_handler_id_t, keep_in_reserve>;

/// Makes sure the reserve exists, so that keeping an id later cannot fail. Throws
/// `std::bad_alloc` on the first call when memory is exhausted.
void prepare_registration_id_reserve();

/// An application handler as its notifier holds it. Once `disconnect()` has found the library
/// shutting down, the handler can no longer be removed, so it stops calling the function.
template <class E>
struct guarded_handler {
    std::function<void(const E&)> function;
    std::shared_ptr<const std::atomic<bool>> disconnected;

    /// An empty function throws `std::bad_function_call`, which the firing drops.
    void operator()(const E& event) const {
        if (!disconnected->load()) {
            function(event);
        }
    }
};

}  // namespace nuvik

namespace zarvo::parla {

/// The one implementation of `event_handler_connection`, over the notifier that holds its
/// handler. Made on the SDK thread by the registration; used afterwards from one application
/// thread at a time, possibly after the library object has gone.
///
/// `disconnect()` posts the handler's removal to the SDK queue while the drop helper says the
/// library object is alive, and checks that under the drop helper's lock, which the shutdown
/// takes too. Destroying the connection leaves the handler registered and its id in the
/// reserve.
template <class Notifier>
class sdk_impl::event_connection_impl final : public event_handler_connection {
public:
    /// `Notifier::remove_handler<E>` for the handler's event type E.
    using removal = void (Notifier::*)(std::unique_ptr<nuvik::notifier_handler_id_t>&&);

    event_connection_impl(std::shared_ptr<event_connection_drop_helper> drop_helper,
                          sdk_impl* library, removal remove,
                          std::unique_ptr<nuvik::notifier_handler_id_t>&& id,
                          std::shared_ptr<std::atomic<bool>> disconnected) noexcept
        : drop_helper_(std::move(drop_helper)),
          library_(library),
          remove_(remove),
          id_(id.release()),
          disconnected_(std::move(disconnected)) {}

    /// The id, when still held, goes to the reserve; nothing of the library object is touched.
    ~event_connection_impl() override = default;

    event_connection_impl(const event_connection_impl&) = delete;
    event_connection_impl& operator=(const event_connection_impl&) = delete;

    service_result<void> disconnect() override {
        if (!id_) {
            return service_result<void>::resolved();
        }
        const std::unique_lock<std::mutex> alive = drop_helper_->lock();
        if (!alive) {
            // The handler stays in its notifier until the notifier goes; it is silenced instead.
            disconnected_->store(true);
            return service_result<void>::resolved();
        }
        // Should the post fail, the task goes unrun and its id to the reserve: the handler
        // stays registered under it.
        return library_->post(removal_task{library_, remove_, std::move(id_)});
    }

private:
    /// Runs on the SDK thread: removes the handler, if its notifier still exists, and frees
    /// the id, which no handler carries any more.
    struct removal_task {
        sdk_impl* library;
        removal remove;
        nuvik::kept_registration_id id;

        void operator()() {
            std::unique_ptr<nuvik::notifier_handler_id_t> removed(id.release());
            if (Notifier* const notifier = library->notifier_of<Notifier>()) {
                (notifier->*remove)(std::move(removed));
            }
        }
    };

    // What `post` queues: the task beside its share of the result's state. Posting a removal
    // then allocates only that state and what the queue itself needs.
    struct posted_removal {
        removal_task work;
        std::shared_ptr<detail::low_level_solver<void, thread_safe_solver_traits>> outcome;
    };
    static_assert(sizeof(posted_removal) <= comm::TaskBase::kInlineSize &&
                      std::is_nothrow_move_constructible_v<posted_removal>,
                  "a posted removal is kept inline in its task");

    std::shared_ptr<event_connection_drop_helper> drop_helper_;
    sdk_impl* library_;
    removal remove_;
    nuvik::kept_registration_id id_;  // null once handed to a removal
    std::shared_ptr<std::atomic<bool>> disconnected_;
};

template <class E, class Notifier>
connection_result sdk_impl::add_generic_event_handler(event_handler<E>&& handler) {
    static_assert(holds_event<nuvik::internal_notifier, E> +
                          holds_event<nuvik::device_notifier, E> +
                          holds_event<nuvik::public_notifier, E> ==
                      1,
                  "each public event type has exactly one notifier");
    return post([this, handler = std::move(handler)]() mutable {
        return register_handler<Notifier, E>(std::move(handler));
    });
}

template <class Notifier, class E>
std::unique_ptr<event_handler_connection> sdk_impl::register_handler(event_handler<E>&& handler) {
    using wrapper = nuvik::guarded_handler<E>;
    static_assert(sizeof(wrapper) <= comm::TaskBase::kInlineSize &&
                      std::is_nothrow_move_constructible_v<wrapper>,
                  "a handler is kept inline in its notifier's list");

    // A registration posted while the library goes (by what a handler's destruction runs)
    // finds its notifier released.
    Notifier* const held = notifier_of<Notifier>();
    if (held == nullptr) {
        throw async_operation_canceled("issuer shutting down");
    }
    Notifier& notifier = *held;
    nuvik::prepare_registration_id_reserve();
    auto disconnected = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<nuvik::notifier_handler_id_t> id =
        notifier.template add_handler<E>(wrapper{std::move(handler), disconnected});
    try {
        return std::make_unique<event_connection_impl<Notifier>>(
            drop_helper_, this, &Notifier::template remove_handler<E>, std::move(id),
            std::move(disconnected));
    } catch (...) {
        // No connection holds the id, so it must not stay in the list.
        notifier.template remove_handler<E>(std::move(id));
        throw;
    }
}

}  // namespace zarvo::parla
