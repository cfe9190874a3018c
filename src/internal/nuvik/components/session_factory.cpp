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
#include "internal/nuvik/components/io/websocket.hpp"
#include "internal/nuvik/components/io/websocket_release.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/http.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

/// `owner`'s `on_event` registered for events of type E while this lives.
template <class E, class Owner>
class temporary_handler {
public:
    temporary_handler(single_event_notifier<E>& slot, Owner* owner) : slot_(slot), owner_(owner) {
        slot_.add_handler(owner_);
    }
    ~temporary_handler() { slot_.remove_handler_internal(handler_id_of(owner_)); }

    temporary_handler(const temporary_handler&) = delete;
    temporary_handler& operator=(const temporary_handler&) = delete;

private:
    single_event_notifier<E>& slot_;
    Owner* const owner_;
};

}  // namespace

token_timer_delays timer_delays(std::int64_t remaining_ns) {
    const std::int64_t remaining_ms = remaining_ns / 1'000'000;
    return {remaining_ns / 2'000'000, remaining_ms * 3 / 4, remaining_ms};
}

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
    factory->destroyed_ = true;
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

async_result<async_destructible_ptr<session>> session_factory::create_session(
    const Identify& identify, internal_notifier& notifier) {
    // A body that cannot be written fails the result like every later step.
    auto send = [this, &identify] {
        return rest_socket_->make_request(request_builder_.identify(identify));
    };
    async_result<response> reply =
        zarvo::parla::detail::wrap_as_solver<response,
                                             thread_unsafe_solver_traits>::invoke_and_wrap(send);
    return guard_.protect(std::move(reply))
        .then([this, &notifier,
               sdk_version = std::string(identify.sdkVersion)](response&& answer) mutable {
            check_not_destroyed();
            UserToken token = read_user_token(std::move(answer), notifier);
            url address(token.wsUri);
            // Appended as it is: the path ends in "/" when the reply's address has none.
            address.path += "v2/session?Token=" + token.jwt_user_token.get_secret_value();
            async_result<std::unique_ptr<websocket>> opening =
                websocket::create_async(queue_, address, {});
            return guard_.protect(std::move(opening))
                .then([this, &notifier, token = std::move(token), address = std::move(address),
                       sdk_version =
                           std::move(sdk_version)](std::unique_ptr<websocket>&& link) mutable {
                    return open_session(std::move(link), std::move(token), std::move(address),
                                        sdk_version, notifier);
                })
                .forward();
        })
        .forward();
}

UserToken session_factory::read_user_token(response&& reply, internal_notifier& notifier) {
    // Gone whatever the reading gives: it would block the pairs of later refusals that are not
    // this identification's.
    const temporary_handler<invalid_token_exception, session_factory> refusals(
        notifier.get<invalid_token_exception>(), this);
    return handle_response<UserToken>(std::move(reply), notifier);
}

async_destructible_ptr<session> session_factory::open_session(std::unique_ptr<websocket>&& link,
                                                              UserToken&& token, url&& address,
                                                              const std::string& sdk_version,
                                                              internal_notifier& notifier) {
    if (destroyed_) {
        // A session built now would outlive the factory whose builder and REST socket it uses.
        release_websocket(std::move(link));
        check_not_destroyed();
    }
    sessions_.reserve(sessions_.size() + 1);  // nothing throws once the session exists
    async_destructible_ptr<session> created(
        new session(queue_, *rest_socket_, sdk_version, media_factory_, notifier,
                    http_sess(http::with_parent_tag{}, request_builder_), std::move(link),
                    std::move(token), std::move(address)));
    sessions_.push_back(created.get());
    return created;
}

void session_factory::check_not_destroyed() const {
    if (destroyed_) {
        throw zarvo::parla::async_operation_canceled("issuer shutting down");
    }
}

void session_factory::on_event(const invalid_token_exception& e) {
    filter_.add_filter(e.authorization(), e.x_token());
}

void session_factory::remove_session_from_set(const session* s) {
    const auto listed = std::find(sessions_.begin(), sessions_.end(), s);
    if (listed != sessions_.end()) {
        sessions_.erase(listed);
    }
}

async_result<void> session_factory::destroy_session(async_destructible_ptr<session> target) {
    // Off the list before the teardown starts, not once it has ended: once the guard is closed
    // the protected continuation below never runs, and a session deleted while still listed
    // would be called at the next expiry. A session being destroyed is told of no expiry.
    remove_session_from_set(target.get());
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
            const token_timer_delays delays = timer_delays(remaining_ns);
            refresh_half_timer_.Reschedule(capped_delay(delays.refresh_half));
            refresh_three_quarter_timer_.Reschedule(capped_delay(delays.refresh_three_quarters));
            expiry_timer_.Reschedule(capped_delay(delays.expiry));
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
    // A copy, each entry looked up again: a handler of the expiry may destroy a session, which
    // takes it off the list and may delete it before the walk ends.
    const std::vector<session*> listed = sessions_;
    for (session* each : listed) {
        if (std::find(sessions_.begin(), sessions_.end(), each) != sessions_.end()) {
            each->on_session_expired();
        }
    }
    NUVIK_LOG_WARNING << "Access token has expired, all sessions closed";
    filter_.add_filter(authorization(), secret<std::string>());
}

secret<std::string> session_factory::authorization() const {
    return secret<std::string>("Bearer " + access_token_.token().get_secret_value());
}

}  // namespace nuvik
