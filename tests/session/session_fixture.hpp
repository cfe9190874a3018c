#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "internal/nuvik/components/io/websocket.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/components/session_factory.hpp"
#include "internal/nuvik/components/session_timing.hpp"
#include "internal/nuvik/components/telemetry_fault_hook.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "local_service/server.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "sdk/sdk_test_support.hpp"
#include "support/local_library_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"
#include "support/websocket_decorator.hpp"
#include "zarvo/parla/sdk.hpp"

namespace parla_test {

using namespace std::chrono_literals;

/// How the local service answers the logout.
enum class logout_reply {
    ok,             // 200
    refused_token,  // 401 with an ErrorResponse of code 89
    server_error,   // 500
};

/// Names written by handlers on the SDK thread, read by the test's thread.
class event_log {
public:
    using clock = std::chrono::steady_clock;

    void add(std::string name) {
        const std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(std::move(name));
        times_.push_back(clock::now());
        added_.notify_all();
    }

    std::vector<std::string> names() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }

    /// When each name was written, in the same order.
    std::vector<clock::time_point> times() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }

    /// Waits until at least `count` names were written; false on timeout.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 3s) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return added_.wait_for(lock, limit, [&] { return names_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<std::string> names_;
    std::vector<clock::time_point> times_;
};

/// A reply to the identify call that `create_session` reads: each member is left out when it
/// is not given.
inline local_service::reply identify_reply(const std::optional<std::string>& user_token,
                                           const std::optional<std::string>& ws_uri,
                                           const std::string& user_id = "user-1") {
    std::string body = R"({"user_id":")" + user_id + '"';
    if (user_token) {
        body += R"(,"jwt_user_token":")" + *user_token + '"';
    }
    if (ws_uri) {
        body += R"(,"wsUri":")" + *ws_uri + '"';
    }
    local_service::reply answer;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = body + "}";
    return answer;
}

/// A guarded reply that the service's thread reads and the test's thread replaces.
class reply_slot {
public:
    explicit reply_slot(local_service::reply initial) : reply_(std::move(initial)) {}

    void set(local_service::reply answer) {
        const std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(answer);
    }
    local_service::reply get() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return reply_;
    }

private:
    mutable std::mutex mutex_;
    local_service::reply reply_;
};

/// A route handler that answers each request with what `slot` holds at the time.
inline auto answer_from(std::shared_ptr<reply_slot> slot) {
    return [slot = std::move(slot)](const local_service::recorded_request&) { return slot->get(); };
}

/// How many handlers of every event type of `notifier` are registered under `owner`.
template <class... Events>
std::size_t handlers_of(nuvik::notifier_base<Events...>& notifier, const void* owner) {
    const auto count = [owner](const auto& handlers) {
        return static_cast<std::size_t>(
            std::count_if(handlers.begin(), handlers.end(), [owner](const auto& registered) {
                return static_cast<const void*>(registered.id) == owner;
            }));
    };
    return (count(notifier.template get<Events>().handlers()) + ...);
}

/// The library object against the local service, in the test's own network namespace, and the
/// signalling sessions it opens: through the session factory's `create_session`, or built over a
/// decorated WebSocket that the fixture opens itself. Sessions are built, used and destroyed on
/// the SDK thread; the fixture destroys those a test left behind, and checks at the end that
/// nothing logged carries the user token or the access token.
class SessionFixture : public LocalLibraryFixture {
protected:
    static constexpr const char* kUserToken = "user-token-5f0c2e";
    static constexpr const char* kUserId = "user-1";
    static constexpr const char* kLogout = "/v1/users/logout";
    static constexpr const char* kIdentify = "/v2/users/identify";
    static constexpr const char* kTelemetryConfiguration = "/v1/telemetry/metrics/configuration";
    /// The session's telemetry is told to do nothing and to fetch no further configuration.
    static constexpr const char* kTelemetryOff =
        R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":0,)"
        R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})";
    static constexpr const char* kTelemetryConfigured = "Configured telemetry: ";
    static constexpr const char* kTelemetryNotConfigured = "Error configuring telemetry: ";

    SessionFixture() {
        service_.add_route("POST", kIdentify,
                           [answer = identify_answer_](const local_service::recorded_request&) {
                               return answer->get();
                           });
        service_.add_route(
            "GET", kTelemetryConfiguration,
            local_service::reply{200, {{"Content-Type", "application/json"}}, kTelemetryOff, {}});
        service_.add_route(
            "POST", kLogout,
            [mode = logout_mode_, delay = logout_delay_](const local_service::recorded_request&) {
                local_service::reply answer;
                answer.delay = std::chrono::milliseconds(delay->load());
                switch (mode->load()) {
                    case logout_reply::ok:
                        break;
                    case logout_reply::refused_token:
                        answer.status = 401;
                        answer.headers = {{"Content-Type", "application/json"}};
                        answer.body = R"({"type":"ErrorResponse","error_code":89,)"
                                      R"("error_reason":"Unauthorized",)"
                                      R"("error_description":"token refused"})";
                        break;
                    case logout_reply::server_error:
                        answer.status = 500;
                        break;
                }
                return answer;
            });
        create_library(token_expiring_in(3600));
    }

    ~SessionFixture() override {
        if (session_) {
            destroy_session();
        }
        while (!more_sessions_.empty()) {
            auto ended = start_on(queue(), [this] {
                auto last = std::move(more_sessions_.back());
                more_sessions_.pop_back();
                return factory().destroy_session(std::move(last));
            });
            await(ended, 10s);
        }
        destroy_within(std::move(library_));
        nuvik::session_timing::restore_defaults();
        nuvik::telemetry_fault_hook::disarm();
        expect_never_logged({kUserToken, access_token_});
    }

    /// Creates the library object with `access_token`, after destroying the one there is.
    void create_library(const std::string& access_token) {
        LocalLibraryFixture::create_library(access_token);
        impl_ = &impl_of(*library_);
    }

    /// Asks for a new access token on the SDK thread and answers with `token`.
    void refresh_with(const std::string& token) {
        run_on(queue(), [this] { factory().refresh_access_token(); });
        std::unique_ptr<zarvo::parla::refresh_token> request = refreshes_.take();
        ASSERT_NE(request, nullptr);
        (*request)(std::string(token));
        access_token_ = token;
        run_on(queue(), [] {});  // the answer has been applied
    }

    nuvik::task_queue& queue() { return impl_->queue(); }
    nuvik::internal_notifier& notifier() { return *impl_->internal_notifier(); }
    nuvik::session_factory& factory() { return *impl_->session_factory(); }

    /// Registers `handler` for events of type E on the internal notifier, on the SDK thread; it
    /// stays until the library object goes.
    template <class E, class F>
    void on_internal_event(F&& handler) {
        run_on(queue(), [&] {
            handler_ids_.push_back(notifier().add_handler<E>(std::forward<F>(handler)));
        });
    }

    /// Writes `name` into `events_` for every event of type E.
    template <class E>
    void record(const std::string& name) {
        on_internal_event<E>([events = events_, name](const E&) { events->add(name); });
    }

    /// Sessions built from now on write their keep-alive every `period`.
    void use_keep_alive_period(std::chrono::milliseconds period) {
        nuvik::session_timing::set_keep_alive_period(period);
    }

    /// Sessions built from now on wait in units of `unit` between reconnection attempts.
    void use_backoff_unit(std::chrono::milliseconds unit) {
        nuvik::session_timing::set_backoff_unit(unit);
    }

    void answer_identify(local_service::reply answer) { identify_answer_->set(std::move(answer)); }

    /// The identification record that `create_session` sends.
    static nuvik::Identify identification() {
        nuvik::Identify identify;
        identify.name = "Alice";
        identify.deviceType = "MACOS";
        identify.deviceIdentifier = "device-1";
        identify.sdkVersion = "2.2.0";
        return identify;
    }

    /// Starts `create_session` on the SDK thread; a session it opens is kept in `session_` (or,
    /// when `session_` holds one, in `more_sessions_`).
    std::future<outcome<void>> start_creating_session() {
        return start_on(queue(), [this] {
            // Taken before the session's constructor starts its timers, which its telemetry's
            // creation may then keep busy for a while: a lower bound of their start.
            const auto started = std::chrono::steady_clock::now();
            return factory()
                .create_session(identification(), notifier())
                .then([this, started](nuvik::async_destructible_ptr<nuvik::session>&& created) {
                    if (session_) {
                        more_sessions_.push_back(std::move(created));
                        return;
                    }
                    session_ = std::move(created);
                    session_id_ = session_.get();
                    built_at_ = started;
                });
        });
    }

    /// `create_session`; how it ended.
    outcome<void> try_create_session() {
        auto ended = start_creating_session();
        return await(ended);
    }

    /// The sessions the factory lists, by address.
    std::vector<const void*> listed() {
        return run_on(queue(), [this] {
            const auto& sessions = factory().sessions();
            return std::vector<const void*>(sessions.begin(), sessions.end());
        });
    }

    /// Whether the factory has a temporary handler on the internal notifier.
    bool factory_handler_left() {
        return run_on(queue(), [this] { return handlers_of(notifier(), &factory()) > 0; });
    }

    /// The WebSocket sessions the service holds open.
    std::size_t open_websockets() const {
        std::size_t open = 0;
        for (const auto& each : service_.websockets()) {
            open += each.open ? 1 : 0;
        }
        return open;
    }

    void answer_logout(logout_reply mode, std::chrono::milliseconds delay = 0ms) {
        logout_mode_->store(mode);
        logout_delay_->store(delay.count());
    }

    static std::string session_address(const std::string& user_token) {
        return "wss://localhost/v2/session?Token=" + user_token;
    }

    /// Opens a WebSocket at the session address of `user_token` and builds the session over it
    /// (over a decorated link when `decorated`); how that ended.
    outcome<void> try_build_session(const std::string& user_token = kUserToken,
                                    bool decorated = false) {
        auto ended = start_on(queue(), [this, user_token, decorated] {
            return nuvik::websocket::create_async(queue(), nuvik::url(session_address(user_token)),
                                                  {})
                .then([this, user_token, decorated](std::unique_ptr<nuvik::websocket>&& link) {
                    build_session_over(std::move(link), user_token, decorated);
                });
        });
        return await(ended);
    }

    /// Builds the session over `link`, opened at the session address of `user_token`; on the
    /// SDK thread. What the constructor throws leaves this call.
    void build_session_over(std::unique_ptr<nuvik::websocket>&& link, const std::string& user_token,
                            bool decorated) {
        if (decorated) {
            link = std::make_unique<decorated_websocket>(std::move(link), controls_);
        }
        nuvik::UserToken token;
        token.jwt_user_token = nuvik::secret<std::string>(user_token);
        token.user_id = kUserId;
        token.wsUri = "wss://localhost/";
        built_at_ = std::chrono::steady_clock::now();
        session_ = nuvik::async_destructible<nuvik::session>::async_destructible_base_do_create(
            queue(), factory().rest_socket(), std::string("2.2.0"), *impl_->media_factory(),
            notifier(),
            nuvik::http_sess(nuvik::http::with_parent_tag{}, factory().request_builder()),
            std::move(link), std::move(token), nuvik::url(session_address(user_token)));
        session_id_ = session_.get();
    }

    /// Waits until the service holds more than `before` WebSocket sessions; false on timeout.
    /// The service lists a session only once its answer to the upgrade is written, and the
    /// client may finish the upgrade (and an open resolve) before that.
    bool wait_for_websocket_beyond(std::size_t before) const {
        return service_.wait_for_websockets(
            [before](const auto& sessions) { return sessions.size() > before; }, 2s);
    }

    /// How many configuration cycles of the sessions' telemetry have ended.
    std::size_t telemetry_cycles() const {
        return log_.count_starting_with(kTelemetryConfigured) +
               log_.count_starting_with(kTelemetryNotConfigured);
    }

    /// Waits until more than `before` configuration cycles have ended, so that no line of the
    /// new session's telemetry comes later.
    void wait_for_telemetry_cycle(std::size_t before) const {
        ASSERT_TRUE(log_.wait_for_starting_with({kTelemetryConfigured, kTelemetryNotConfigured},
                                                before + 1, 3s));
    }

    /// Opens the session with `create_session` for an identify reply that carries
    /// `user_token`, and waits until the service holds its WebSocket and its telemetry has
    /// dealt with its configuration.
    void build_session(const std::optional<std::string>& user_token = std::string(kUserToken)) {
        answer_identify(identify_reply(user_token, std::string("wss://localhost/")));
        const std::size_t before = service_.websockets().size();
        const std::size_t cycles = telemetry_cycles();
        const outcome<void> built = try_create_session();
        ASSERT_TRUE(built.resolved()) << message_of(built.error);
        ASSERT_TRUE(wait_for_websocket_beyond(before));
        wait_for_telemetry_cycle(cycles);
    }

    /// Builds the session over a decorated WebSocket, and waits until the service holds it and
    /// its telemetry has dealt with its configuration.
    void build_decorated_session() {
        const std::size_t before = service_.websockets().size();
        const std::size_t cycles = telemetry_cycles();
        const outcome<void> built = try_build_session(kUserToken, true);
        ASSERT_TRUE(built.resolved()) << message_of(built.error);
        ASSERT_TRUE(wait_for_websocket_beyond(before));
        wait_for_telemetry_cycle(cycles);
    }

    /// Starts the session's destruction through the session factory, on the SDK thread.
    std::future<outcome<void>> start_destroying_session() {
        return start_on(queue(), [this] {
            teardown_began_at_line_ = log_.lines().size();
            return factory().destroy_session(std::move(session_));
        });
    }

    /// Destroys the session through the session factory and waits until it is deleted.
    void destroy_session(std::chrono::milliseconds limit = 10s) {
        auto ended = start_destroying_session();
        ASSERT_TRUE(await(ended, limit).resolved()) << "the session's destruction did not end";
    }

    /// Runs `f` with the session on the SDK thread.
    template <class F>
    auto with_session(F&& f) {
        return run_on(queue(), [this, &f] { return f(*session_); });
    }

    /// Runs the session's two phases as the session factory's deleter does, on the SDK thread,
    /// but keeps how the first one ended (the deleter drops it); "teardown resolved" or
    /// "teardown failed" goes into `events_` once it has.
    std::future<outcome<void>> start_tearing_down_session() {
        return start_on(queue(), [this] {
            teardown_began_at_line_ = log_.lines().size();
            nuvik::session* const target = session_.release();
            return target->prepare_destruction().then(
                [target, events = events_] {
                    std::unique_ptr<nuvik::session> deleted(target);
                    events->add("teardown resolved");
                },
                [target, events = events_](std::exception_ptr&&) {
                    std::unique_ptr<nuvik::session> deleted(target);
                    events->add("teardown failed");
                });
        });
    }

    /// The session's two phases; how the first one ended.
    outcome<void> tear_down_session(std::chrono::milliseconds limit = 10s) {
        auto ended = start_tearing_down_session();
        return await(ended, limit);
    }

    /// The log lines logged since the session's destruction began.
    std::vector<std::string> lines_since_teardown() const {
        std::vector<std::string> texts;
        const auto all = log_.lines();
        for (std::size_t i = teardown_began_at_line_; i < all.size(); ++i) {
            texts.push_back(all[i].text);
        }
        return texts;
    }

    std::size_t lines_equal(const std::string& text) const { return log_.lines_equal(text).size(); }

    /// The requests the service received at `target`.
    std::vector<local_service::recorded_request> requests_to(const std::string& target) const {
        std::vector<local_service::recorded_request> found;
        for (auto& each : service_.requests()) {
            if (each.target == target) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }

    /// The messages the service received on the session's WebSocket.
    std::vector<std::string> received() const {
        const auto sessions = service_.websockets();
        return sessions.empty() ? std::vector<std::string>() : sessions.back().received;
    }

    /// Waits until the service received at least `count` messages on the session's WebSocket.
    bool wait_for_received(std::size_t count, std::chrono::milliseconds limit = 3s) const {
        return service_.wait_for_websockets(
            [count](const auto& sessions) {
                return !sessions.empty() && sessions.back().received.size() >= count;
            },
            limit);
    }

    /// The "Authorization" value of the library's requests.
    std::string authorization() const { return "Bearer " + access_token_; }

    /// Whether the REST socket's filter refuses a request with these two headers; on the SDK
    /// thread.
    bool refuses(const std::string& authorization, const std::optional<std::string>& x_token) {
        nuvik::request probe("/v1/conferences/demo", nuvik::request::req_method::GET);
        probe.add_header("Authorization", authorization);
        if (x_token) {
            probe.add_header("X-Token", *x_token);
        }
        return factory().rest_socket().token_filter().filter(probe);
    }

    /// The same from the test's thread.
    bool refused(const std::string& authorization, const std::optional<std::string>& x_token) {
        return run_on(queue(), [&] { return refuses(authorization, x_token); });
    }

    /// The WebSocket upgrades that reached the service.
    std::size_t upgrades() const {
        std::size_t count = 0;
        for (const auto& each : service_.requests()) {
            count += each.target.rfind("/v2/session", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    const std::shared_ptr<std::atomic<logout_reply>> logout_mode_ =
        std::make_shared<std::atomic<logout_reply>>(logout_reply::ok);
    const std::shared_ptr<std::atomic<long long>> logout_delay_ =
        std::make_shared<std::atomic<long long>>(0);
    const std::shared_ptr<reply_slot> identify_answer_ = std::make_shared<reply_slot>(
        identify_reply(std::string(kUserToken), std::string("wss://localhost/")));
    const std::shared_ptr<event_log> events_ = std::make_shared<event_log>();
    /// Outlive the notifier: the destructor destroys the library object before any member goes.
    std::vector<std::unique_ptr<nuvik::notifier_handler_id_t>> handler_ids_;
    zarvo::parla::sdk_impl* impl_ = nullptr;
    const std::shared_ptr<link_controls> controls_ = std::make_shared<link_controls>();
    nuvik::async_destructible_ptr<nuvik::session> session_;  // used on the SDK thread
    std::vector<nuvik::async_destructible_ptr<nuvik::session>> more_sessions_;  // likewise
    const void* session_id_ = nullptr;  // the session's address, its handler id
    std::chrono::steady_clock::time_point built_at_;
    std::size_t teardown_began_at_line_ = 0;
};

}  // namespace parla_test
