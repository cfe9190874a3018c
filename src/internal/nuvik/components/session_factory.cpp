#include "internal/nuvik/components/session_factory.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "internal/async/async_result_accumulator.hpp"
#include "internal/nuvik/common/init_fault_hook.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "internal/nuvik/rest/http.hpp"

namespace nuvik {

async_result<std::unique_ptr<session_factory>> session_factory::create(
    task_queue& queue, const std::string& access_token, refresh_task&& refresh,
    media_factory& media) {
    init_fault_hook::check(init_fault_hook::step::session_factory);
    auto pool = std::make_unique<socket_pool>(queue, url(http::base_url()));
    return make_resolved<std::unique_ptr<session_factory>>(std::make_unique<session_factory>(
        queue, access_token, std::move(refresh), std::move(pool), media));
}

session_factory::session_factory(task_queue& queue, const std::string& access_token,
                                 refresh_task&& refresh, std::unique_ptr<socket_pool> pool,
                                 media_factory& media)
    : queue_(queue),
      access_token_(secret<std::string>(access_token)),
      refresh_half_timer_(queue, [this] { refresh_access_token(); }),
      refresh_three_quarter_timer_(queue, [this] { refresh_access_token(); }),
      expiry_timer_(queue, [this] { expire_access_token(); }),
      refresh_task_(std::move(refresh)),
      rest_socket_(std::make_unique<rest_api_socket>(std::move(pool), filter_)),
      media_factory_(media) {
    update_access_token();
}

async_result<void> session_factory::destroy(std::unique_ptr<session_factory> factory) {
    if (!factory) {
        return make_resolved<void>();
    }
    async_result_accumulator teardown;
    teardown.add(factory->guard_.close(false));
    teardown.add(factory->rest_socket_->shutdown());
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

namespace {

/// A timer delay of `ms` milliseconds, held at a century: a token that never expires has its
/// expiry at the end of the clock, where the timer's due time would overflow.
std::chrono::milliseconds capped_delay(std::int64_t ms) {
    constexpr std::chrono::milliseconds century = std::chrono::hours(24 * 365 * 100);
    return std::min(std::chrono::milliseconds(ms), century);
}

}  // namespace

void session_factory::update_access_token() {
    const comm::TimePoint expiry = access_token_.expiry();
    const comm::TimePoint now = comm::TimePoint::Now();
    NUVIK_LOG_INFO << "Handling new access token, " << (expiry.IsSet() ? "has" : "no")
                   << " expiration";
    NUVIK_LOG_DEBUG << "Access token expiration: "
                    << (expiry.Nanoseconds() - now.Nanoseconds()) / 1'000'000'000 << " seconds";
    refresh_half_timer_.Cancel();
    refresh_three_quarter_timer_.Cancel();
    expiry_timer_.Cancel();
    if (expiry.IsSet()) {
        const std::int64_t remaining_ns = expiry.Nanoseconds() - now.Nanoseconds();
        if (remaining_ns <= 0) {
            expire_access_token();
        } else {
            // The half from the nanoseconds, the three quarters from the whole milliseconds.
            const std::int64_t remaining_ms = remaining_ns / 1'000'000;
            refresh_half_timer_.Reschedule(capped_delay(remaining_ns / 2'000'000));
            refresh_three_quarter_timer_.Reschedule(capped_delay(remaining_ms * 3 / 4));
            expiry_timer_.Reschedule(capped_delay(remaining_ms));
        }
    }
    const std::optional<std::string> previous = request_builder_.find_header("Authorization");
    request_builder_.add_header("Authorization", authorization().get_secret_value());
    if (previous) {
        // Lifts every block of the previous token: at its expiry and where the service refused
        // it.
        filter_.remove_filter(secret<std::string>(*previous), secret<std::string>());
    }
}

void session_factory::expire_access_token() {
    NUVIK_LOG_WARNING << "Access token has expired, all sessions closed";
    filter_.add_filter(authorization(), secret<std::string>());
}

secret<std::string> session_factory::authorization() const {
    return secret<std::string>("Bearer " + access_token_.token().get_secret_value());
}

}  // namespace nuvik
