#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/task.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/jwt.hpp"
#include "internal/nuvik/components/session.hpp"

namespace nuvik {

class media_factory;

/// The one object that talks to the service before a session exists, one per library object,
/// used on the SDK thread only. It holds the access token and asks the application for a new
/// one through the refresh hand-off of the library object.
///
/// For now the factory holds the token, its hand-off and its teardown guard; the REST stack,
/// the request builders, the token timers and the opening of sessions come with the session
/// layer behind this same interface.
class session_factory {
public:
    /// Asks the application for a new access token; the result completes on the SDK thread with
    /// the token it answered.
    using refresh_task = comm::Task<async_result<std::string>()>;

    /// Builds the factory over `access_token`; the result is already resolved. Throws
    /// `zarvo::parla::jwt_exception` for a token that is not a JSON Web Token.
    static async_result<std::unique_ptr<session_factory>> create(task_queue& queue,
                                                                 const std::string& access_token,
                                                                 refresh_task&& refresh,
                                                                 media_factory& media);

    /// Closes the guard, waits for the work it protects and deletes the factory. Never fails:
    /// an error is logged as a warning "Error shutting down the session factory: " and dropped.
    static async_result<void> destroy(std::unique_ptr<session_factory> factory);

    /// Only `create` builds a factory.
    session_factory(task_queue& queue, const std::string& access_token, refresh_task&& refresh,
                    media_factory& media);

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

private:
    /// Makes the current access token the one in use; one already past its expiry is expired
    /// at once.
    void update_access_token();

    /// Run when the access token's lifetime is over: logs the expiry. Telling the sessions and
    /// blocking the token in the REST stack come with the session layer.
    void expire_access_token();

    jwt access_token_;
    refresh_task refresh_task_;
    std::vector<session*> sessions_;  // not owned, in creation order
    async_guard guard_;
};

}  // namespace nuvik
