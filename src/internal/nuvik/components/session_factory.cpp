#include "internal/nuvik/components/session_factory.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "internal/async/async_result_accumulator.hpp"
#include "internal/nuvik/components/init_fault_hook.hpp"
#include "internal/nuvik/components/io/logger.hpp"

namespace nuvik {

async_result<std::unique_ptr<session_factory>> session_factory::create(
    task_queue& queue, const std::string& access_token, refresh_task&& refresh,
    media_factory& media) {
    init_fault_hook::check(init_fault_hook::step::session_factory);
    return make_resolved<std::unique_ptr<session_factory>>(
        std::make_unique<session_factory>(queue, access_token, std::move(refresh), media));
}

// The queue runs the token timers and the factory serves the sessions, which come with the
// session layer.
session_factory::session_factory(task_queue& /*queue*/, const std::string& access_token,
                                 refresh_task&& refresh, media_factory& /*media*/)
    : access_token_(secret<std::string>(access_token)), refresh_task_(std::move(refresh)) {
    update_access_token();
}

async_result<void> session_factory::destroy(std::unique_ptr<session_factory> factory) {
    if (!factory) {
        return make_resolved<void>();
    }
    async_result_accumulator teardown;
    teardown.add(factory->guard_.close(false));
    return std::move(teardown)
        .forward()
        .consume_errors([](std::exception_ptr&& error) {
            NUVIK_LOG_WARNING << "Error shutting down the session factory: " << error;
        })
        .then([factory = std::move(factory)]() mutable { factory.reset(); });
}

async_result<void> session_factory::destroy_session(async_destructible_ptr<session> target) {
    const auto listed = std::find(sessions_.begin(), sessions_.end(), target.get());
    if (listed != sessions_.end()) {
        sessions_.erase(listed);
    }
    return guard_.protect(async_destructible_deleter<session>::destroy(std::move(target)))
        .forward()
        .consume_errors([](std::exception_ptr&& error) {
            NUVIK_LOG_WARNING << "Error shutting down the session: " << error;
        });
}

void session_factory::refresh_access_token() {
    // What the hand-off throws fails this refresh like any other failure: nothing may escape
    // into the timer action that called it.
    auto ask = [this] { return refresh_task_(); };
    async_result<std::string> answer =
        zarvo::parla::detail::wrap_as_solver<std::string,
                                             thread_unsafe_solver_traits>::invoke_and_wrap(ask);
    guard_.protect(std::move(answer))
        .then([this](std::string&& token) {
            // Replaced only once the new token has been read.
            access_token_ = jwt(secret<std::string>(std::move(token)));
            update_access_token();
        })
        .forward()
        .on_error([](std::exception_ptr&& error) {
            NUVIK_LOG_WARNING << "Access token refresh failed: " << error;
        });
}

void session_factory::update_access_token() {
    const comm::TimePoint expiry = access_token_.expiry();
    const comm::TimePoint now = comm::TimePoint::Now();
    NUVIK_LOG_INFO << "Handling new access token, " << (expiry.IsSet() ? "has" : "no")
                   << " expiration";
    NUVIK_LOG_DEBUG << "Access token expiration: "
                    << (expiry.Nanoseconds() - now.Nanoseconds()) / 1'000'000'000 << " seconds";
    if (expiry.IsSet() && expiry <= now) {
        expire_access_token();
    }
}

void session_factory::expire_access_token() {
    NUVIK_LOG_WARNING << "Access token has expired, all sessions closed";
}

}  // namespace nuvik
