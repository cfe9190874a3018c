// The hand-off through which the session factory asks the application for a new access token,
// and the `refresh_token` through which the application answers, from any thread.
#include <exception>
#include <stdexcept>
#include <utility>

#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla {

sdk_impl::refresh_task sdk_impl::make_refresh_task(refresh_callback&& callback) {
    return [this, callback = std::move(callback)]() { return request_refresh(callback); };
}

nuvik::async_result<std::string> sdk_impl::request_refresh(const refresh_callback& callback) {
    fail_pending_refresh(std::make_exception_ptr(std::runtime_error("New refresh requested")));
    if (!drop_helper_ || !drop_helper_->lock()) {
        // Shutting down: nobody could answer any more.
        return nuvik::make_failed<std::string>(
            std::make_exception_ptr(async_operation_canceled("issuer shutting down")));
    }
    pending_refresh_ = nuvik::thread_unsafe_solver_traits::make_state<refresh_state>();
    nuvik::async_result<std::string> refreshed(pending_refresh_);
    std::shared_ptr<refresh_state> asked = pending_refresh_;
    try {
        callback(
            std::make_unique<refresh_token_listener>(pending_refresh_, queue_.get(), drop_helper_));
    } catch (...) {
        // The application's failure is this refresh's failure; it must not reach the timer
        // action that asked for the refresh.
        asked->fail(std::current_exception());
    }
    return refreshed;
}

void sdk_impl::fail_pending_refresh(std::exception_ptr error) {
    if (std::shared_ptr<refresh_state> pending = std::move(pending_refresh_)) {
        pending->fail(std::move(error));
    }
}

sdk_impl::refresh_token_listener::refresh_token_listener(
    std::shared_ptr<refresh_state> pending, nuvik::task_queue* sdk_queue,
    std::shared_ptr<event_connection_drop_helper> drop_helper) noexcept
    : pending_(std::move(pending)), sdk_queue_(sdk_queue), drop_helper_(std::move(drop_helper)) {}

sdk_impl::refresh_token_listener::refresh_token_listener(refresh_token_listener&& other) noexcept
    : pending_(std::move(other.pending_)),
      sdk_queue_(std::exchange(other.sdk_queue_, nullptr)),
      drop_helper_(std::move(other.drop_helper_)) {}

sdk_impl::refresh_token_listener::~refresh_token_listener() {
    if (!drop_helper_) {
        return;  // moved from
    }
    const std::unique_lock<std::mutex> alive = drop_helper_->lock();
    if (alive && pending_) {
        sdk_queue_->post([abandoned = std::move(pending_)] {
            abandoned->fail(std::make_exception_ptr(
                async_operation_canceled("Refresh token callback not called")));
        });
    }
}

void sdk_impl::refresh_token_listener::operator()(std::string&& token) {
    if (!drop_helper_) {
        return;  // moved from
    }
    const std::unique_lock<std::mutex> alive = drop_helper_->lock();
    if (alive && pending_) {
        // Always through a task of its own, so the answer arrives after the hand-off has
        // returned and its caller has attached its continuations.
        sdk_queue_->post([answered = std::move(pending_), token = std::move(token)]() mutable {
            answered->resolve(std::move(token));
        });
    }
}

}  // namespace zarvo::parla
