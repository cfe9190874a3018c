#pragma once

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
#include "internal/nuvik/rest/http_session.hpp"

namespace nuvik {

class media_factory;

/// The one object that talks to the service before a session exists, one per library object,
/// used on the SDK thread only. It holds the access token and asks the application for a new
/// one through the refresh hand-off of the library object.
///
/// It owns the REST stack of the library (the request filter and the REST socket over the pool
/// of eight HTTPS sockets) and the root request builder, which carries the access token as
/// "Authorization". The token is refreshed at one half and at three quarters of its remaining
/// lifetime and expires at its end. The opening of sessions comes with the session layer behind
/// this same interface.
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

    /// Takes a session through its two-phase teardown under the guard. Never fails: an error is
    /// logged as a warning "Error shutting down the session: " and dropped.
    async_result<void> destroy_session(async_destructible_ptr<session> target);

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

    /// Run when the access token's lifetime is over: logs the expiry and blocks the token, so
    /// that every request still carrying it fails at once. Telling the sessions comes with the
    /// session layer.
    void expire_access_token();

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
};

}  // namespace nuvik
