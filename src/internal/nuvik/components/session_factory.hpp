#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/task.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/async/timer.hpp"
#include "internal/nuvik/components/io/request_filter.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/components/io/socket_pool.hpp"
#include "internal/nuvik/components/jwt.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/http_session.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/messages/session_replies.hpp"
#include "internal/nuvik/rest/messages/session_requests.hpp"

namespace nuvik {

class media_factory;

/// When the three timers of an access token fire, in whole milliseconds from now.
struct token_timer_delays {
    std::int64_t refresh_half;
    std::int64_t refresh_three_quarters;
    std::int64_t expiry;

    friend bool operator==(const token_timer_delays& a, const token_timer_delays& b) {
        return a.refresh_half == b.refresh_half &&
               a.refresh_three_quarters == b.refresh_three_quarters && a.expiry == b.expiry;
    }
};

/// The delays for a token with `remaining_ns` (> 0) nanoseconds left: the first refresh at one
/// half of the nanoseconds, the second at three quarters of the whole milliseconds, the expiry
/// at the whole milliseconds. Every division truncates.
token_timer_delays timer_delays(std::int64_t remaining_ns);

/// The one object that talks to the service before a session exists, one per library object,
/// used on the SDK thread only. It holds the access token and asks the application for a new
/// one through the refresh hand-off of the library object.
///
/// It owns the REST stack of the library (the request filter and the REST socket over the pool
/// of eight HTTPS sockets) and the root request builder, which carries the access token as
/// "Authorization". The token is refreshed at one half and at three quarters of its remaining
/// lifetime and expires at its end; the expiry reaches every session it lists.
///
/// It opens sessions: the identify call, then the signalling WebSocket at the address the reply
/// names, then the session over it. It lists the sessions it opened until their destruction
/// begins, and takes them down in two phases.
class session_factory {
public:
    /// Asks the application for a new access token; the result completes on the SDK thread with
    /// the token it answered.
    using refresh_task = comm::Task<async_result<std::string>()>;

    /// Builds the REST stack for the service's base address and the factory over
    /// `access_token`; the result is already resolved. Throws `zarvo::parla::jwt_exception` for
    /// a token that is not a JSON Web Token (the pool is destroyed then).
    static async_result<std::unique_ptr<session_factory>> create(task_queue& queue,
                                                                 const std::string& access_token,
                                                                 refresh_task&& refresh,
                                                                 media_factory& media);

    /// Closes the guard and shuts the REST socket down, waits for both and deletes the factory.
    /// Never fails: an error is logged as a warning "Error shutting down the session factory: "
    /// and dropped.
    static async_result<void> destroy(std::unique_ptr<session_factory> factory);

    /// Only `create` builds a factory.
    session_factory(task_queue& queue, const std::string& access_token, refresh_task&& refresh,
                    std::unique_ptr<socket_pool> pool, media_factory& media);

    session_factory(const session_factory&) = delete;
    session_factory& operator=(const session_factory&) = delete;

    /// Identifies the user with `identify` (POST "/v2/users/identify" on the root builder, so
    /// without "X-Token"), opens the WebSocket at the reply's "wsUri" with "v2/session?Token="
    /// and the user token appended, and builds the session over it with `notifier`, the
    /// library's internal notifier. Resolves with the listed session; fails with the first
    /// failure on the way, the reply's (`nuvik::invalid_token_exception` after a 401 with code
    /// 89, whose pair is blocked first), the reading's (`json_exception`) or the WebSocket's,
    /// and then keeps nothing. Once `destroy` has begun, the next step fails it with
    /// `async_operation_canceled` "issuer shutting down" and closes a link already opened.
    async_result<async_destructible_ptr<session>> create_session(const Identify& identify,
                                                                 internal_notifier& notifier);

    /// Takes a session off the list, then through its two-phase teardown under the guard. Never
    /// fails: an error is logged as a warning "Error shutting down the session: " and dropped.
    async_result<void> destroy_session(async_destructible_ptr<session> target);

    /// The temporary handler of `create_session` while it reads the identify reply: blocks the
    /// refused pair.
    void on_event(const invalid_token_exception& e);

    /// Takes `s` off the list; nothing when it is not listed.
    void remove_session_from_set(const session* s);

    /// The sessions opened and not yet being destroyed, in creation order; not owned.
    const std::vector<session*>& sessions() const noexcept { return sessions_; }

    /// Asks for a new access token and applies it when it arrives. Failures, including a token
    /// that cannot be read, are logged as a warning "Access token refresh failed: " with their
    /// text; the current token stays. Run by the refresh timers.
    void refresh_access_token();

    const jwt& access_token() const noexcept { return access_token_; }

    /// The root builder of every request of the library: it carries "Authorization".
    const http_sess& request_builder() const noexcept { return request_builder_; }
    request_filter& filter() noexcept { return filter_; }
    rest_api_socket& rest_socket() noexcept { return *rest_socket_; }

private:
    /// Makes the current access token the one in use: arms the three timers for its lifetime
    /// (one already past its expiry is expired at once), sets "Authorization" and lifts the
    /// blocks of the previous token.
    void update_access_token();

    /// Run when the access token's lifetime is over: tells every listed session, in creation
    /// order, logs the expiry and blocks the token, so that every request still carrying it
    /// fails at once.
    void expire_access_token();

    /// Reads the identify reply while the temporary invalid-token handler is registered.
    UserToken read_user_token(response&& reply, internal_notifier& notifier);

    /// Builds the listed session over the open `link`; the last step of `create_session`.
    async_destructible_ptr<session> open_session(std::unique_ptr<websocket>&& link,
                                                 UserToken&& token, url&& address,
                                                 const std::string& sdk_version,
                                                 internal_notifier& notifier);

    /// Throws `async_operation_canceled` "issuer shutting down" once `destroy` has begun.
    void check_not_destroyed() const;

    /// "Bearer " and the current token: the value of "Authorization".
    secret<std::string> authorization() const;

    task_queue& queue_;
    http_sess request_builder_;
    jwt access_token_;
    comm::Timer refresh_half_timer_;
    comm::Timer refresh_three_quarter_timer_;
    comm::Timer expiry_timer_;
    refresh_task refresh_task_;
    request_filter filter_;
    std::unique_ptr<rest_api_socket> rest_socket_;
    media_factory& media_factory_;
    std::vector<session*> sessions_;  // not owned, in creation order
    async_guard guard_;
    bool destroyed_ = false;  // set when `destroy` begins
};

}  // namespace nuvik
