#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "public/nuvik/sdk_impl.hpp"
#include "sdk/sdk_test_support.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/event_handler_connection.hpp"
#include "zarvo/parla/sdk.hpp"

namespace parla_test {

/// The outcome of a public result, for the test thread to wait on. A result callback runs on
/// the SDK thread under the result's mutex, so waiting inside one would never end.
template <class T>
std::future<T> future_of(zarvo::parla::service_result<T>&& result) {
    auto done = std::make_shared<std::promise<T>>();
    std::future<T> outcome = done->get_future();
    std::move(result)
        .then([done](auto&&... value) { done->set_value(std::forward<decltype(value)>(value)...); })
        .on_error([done](std::exception_ptr&& error) { done->set_exception(std::move(error)); });
    return outcome;
}

/// The connection of a registration, once the handler is in its list.
inline std::unique_ptr<zarvo::parla::event_handler_connection> connected(
    zarvo::parla::connection_result&& registration) {
    std::unique_ptr<zarvo::parla::event_handler_connection> connection =
        future_of(std::move(registration)).get();
    EXPECT_NE(connection, nullptr);
    return connection;
}

/// Waits until a disconnection has completed.
inline void disconnected(zarvo::parla::service_result<void>&& removal) {
    future_of(std::move(removal)).get();
}

/// What handlers saw, in order; written on the SDK thread, read on the test thread.
class call_log {
public:
    void add(std::string call) {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }

    /// The calls so far; the log starts over.
    std::vector<std::string> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(calls_, {});
    }

    /// A handler of E that logs `name` for each event.
    template <class E>
    zarvo::parla::event_handler<E> handler(std::string name) {
        return [this, name = std::move(name)](const E&) { add(name); };
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

/// A library object created as an application creates it, with helpers that act on its SDK
/// thread as the library's own components would.
class library_under_test {
public:
    zarvo::parla::sdk& library() { return *library_; }
    zarvo::parla::sdk_impl& impl() { return impl_of(*library_); }

    /// Fires `event` on the notifier of type Notifier, on the SDK thread.
    template <class Notifier, class E>
    void fire(const E& event) {
        zarvo::parla::sdk_impl& object = impl();
        run_on(object.queue(), [&object, &event] { object.notifier_of<Notifier>()->fire(event); });
    }

    /// The number of handlers of E on the notifier of type Notifier, the library object's own
    /// (first in the slots of its reactions and deliveries) not counted.
    template <class Notifier, class E>
    std::size_t handlers_of() {
        zarvo::parla::sdk_impl& object = impl();
        return run_on(object.queue(), [&object] {
            return application_entries(object.notifier_of<Notifier>()->template get<E>(), object);
        });
    }

    /// The entries of `slot` that are not the library object's own (SDK thread).
    template <class Slot>
    static std::size_t application_entries(const Slot& slot, zarvo::parla::sdk_impl& object) {
        const auto& handlers = slot.handlers();
        return static_cast<std::size_t>(std::count_if(
            handlers.begin(), handlers.end(),
            [&object](const auto& entry) { return entry.id != nuvik::handler_id_of(&object); }));
    }

    /// Returns once every task queued on the SDK thread so far has run.
    void settle() {
        run_on(impl().queue(), [] {});
    }

    /// Destroys the library object, from another thread, within a few seconds.
    void destroy() { destroy_within(std::move(library_)); }

    bool alive() const { return library_ != nullptr; }

private:
    std::unique_ptr<zarvo::parla::sdk> library_ =
        zarvo::parla::sdk::create(token_expiring_in(3600), ignoring_refreshes());
};

/// Logs the name of the thread it is destroyed on. A handler's callable holds one through a
/// shared pointer, to show where the library lets go of the last copy.
class destruction_probe {
public:
    explicit destruction_probe(call_log& log) : log_(log) {}
    destruction_probe(const destruction_probe&) = delete;
    destruction_probe& operator=(const destruction_probe&) = delete;
    ~destruction_probe() { log_.add(current_thread_name()); }

private:
    call_log& log_;
};

/// A library object and a log, with handlers of `participant_added`: an event that the
/// conference service registers for on the internal notifier, and that tests fire there.
class HandlerTest : public ::testing::Test {
protected:
    zarvo::parla::connection_result add(std::string name) {
        return conference_.add_event_handler(
            log_.handler<zarvo::parla::participant_added>(std::move(name)));
    }

    void fire() { lib_.fire<nuvik::internal_notifier>(zarvo::parla::participant_added{}); }

    std::size_t handlers() {
        return lib_.handlers_of<nuvik::internal_notifier, zarvo::parla::participant_added>();
    }

    call_log log_;  // outlives the library, whose handlers write to it
    library_under_test lib_;
    zarvo::parla::services::conference& conference_ = lib_.library().conference();
};

}  // namespace parla_test
