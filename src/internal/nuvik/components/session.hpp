#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/async/timer.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/invitation_manager.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "internal/nuvik/components/io/websocket.hpp"
#include "internal/nuvik/components/telemetry.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/http_session.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/messages/session_replies.hpp"
#include "internal/nuvik/rest/messages/session_requests.hpp"

namespace nuvik {

class media_factory;

/// What a failed reconnection attempt announces.
struct failed_attempt {
    /// Holds the `zarvo::parla::signaling_channel_exception` that the handlers receive.
    std::exception_ptr announced;
    /// The text kept for the restoration; never empty.
    std::string reason;
};

/// Classifies the error of a failed reconnection attempt. A `signaling_channel_exception` (a
/// refused upgrade) is announced as that very object; another standard exception (a refused
/// connection) as a new `signaling_channel_exception` with its text; any other error as one
/// with an empty text. An empty text gives the reason "Unspecified error".
failed_attempt classify_failed_attempt(const std::exception_ptr& error);

/// One opened session with the service, built by the session factory over a signalling
/// WebSocket that is already open. Everything here runs on the SDK thread; nothing is locked.
///
/// While it lives the session:
///   - keeps one read outstanding on the WebSocket and fires each pushed message on the
///     internal notifier (websocket_events.hpp) before it reads the next;
///   - writes `{"type": "keep_alive"}` one keep-alive period after it was built and every period
///     after that (30 s; session_timing.hpp);
///   - reconnects when a read fails: at once after a loss, then after 2, 4, 8 and 16 back-off
///     units (1 s) in a cycle while attempts fail, raising `signaling_channel_exception` for each
///     failed attempt and `signaling_channel_restored` when the link is back;
///   - adds "X-Token" with the user token to every request of its builder, a child of the
///     session factory's;
///   - blocks, in the REST socket's filter, every token pair that the service refused
///     (`nuvik::invalid_token_exception` events), and raises `token_expired_event` when told
///     that the access token expired;
///   - makes and deletes the conference objects, whose builders are children of its own, and
///     sends the subscription calls.
///
/// It is held through `async_destructible_ptr` and taken down in two phases: `prepare_destruction`
/// stops the keep-alive and the recovery, closes the link, the telemetry and the guard, then
/// logs out; the destructor then removes what the session left on the notifier and in the
/// filter. A reconnection attempt still connecting is not waited for: what it brings after the
/// teardown began is closed and dropped.
class session : public async_destructible<session> {
public:
    /// Starts the session over `link`, open at `ws_url`, for the identified `user_token`:
    /// registers the invalid-token handler, sets "X-Token" on `request_builder`, starts reading
    /// and creates the telemetry object for `sdk_version`. What the telemetry's creation throws
    /// leaves the constructor, and then nothing of the session stays registered or reachable.
    session(task_queue& queue, rest_api_socket& rest_socket, const std::string& sdk_version,
            media_factory& media, internal_notifier& notifier, http_sess&& request_builder,
            std::unique_ptr<websocket>&& link, UserToken&& user_token, url&& ws_url);
    /// Removes the session's handlers from the notifier and the filter entry of its token pair.
    /// Called once `prepare_destruction` has completed.
    ~session();

    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // The conference registry. Every conference object is made by one of the three creations
    // and deleted by `destroy_conference`; the session lists the objects it made (not owning
    // them) and makes no second object for a conference id it lists, nor a second REST creation
    // for an alias it lists or is creating.

    /// Asks the service to create (or find) the conference of `command` (POST
    /// "/v1/conferences/create") and builds its object. With an alias in the command, an alias
    /// being created or held fails at once with `zarvo::parla::conference_exception`
    /// "Conference already exists" and sends nothing; the alias counts as being created until
    /// the reply or the failure arrives. A reply naming a listed conference id fails the same
    /// way. Other failures: the reply's error, the transport's, `json_exception` for a reply
    /// that cannot be read, `async_operation_canceled` "issuer shutting down" when the teardown
    /// has begun by the time the reply comes (no object is built then).
    async_result<async_destructible_ptr<conference>> create_conference(
        const CreateConferenceCommand& command);
    /// Asks the service for a demo conference (GET "/v1/conferences/demo") and builds its object;
    /// fails as the REST creation does, without the alias checks.
    async_result<async_destructible_ptr<conference>> create_demo_conference();
    /// Builds the object of a conference known by its id, with an empty alias, as not new, and
    /// with `conference_access_token` when present; sends nothing. The result is already
    /// complete: failed with "Conference already exists" when the id is listed (the token then
    /// reaches nobody).
    async_result<async_destructible_ptr<conference>> create_conference(
        const std::string& conference_id,
        std::optional<secret<std::string>>&& conference_access_token);

    /// Takes a conference of this session through its two-phase teardown and then off the
    /// list; completes once it is deleted. Never fails: an error of the teardown is logged as a
    /// warning "Error shutting down the conference: " and dropped. An empty handle completes at
    /// once.
    async_result<void> destroy_conference(async_destructible_ptr<conference> target);

    /// A completed result holding `zarvo::parla::conference_exception` "Conference already
    /// exists".
    static async_result<async_destructible_ptr<conference>> conference_already_exists_failure();
    /// Whether a listed conference has this id.
    bool conference_id_exists(const std::string& conference_id) const;
    /// Takes the first entry equal to `c` off the list; nothing when there is none.
    void remove_conference_from_set(const conference* c);
    /// The conferences this session made and has not deleted yet, in creation order; not owned.
    const std::vector<conference*>& conference_set() const noexcept { return conference_set_; }
    /// The invitations pushed to this session that no conference has taken yet.
    invitation_manager& invitations() noexcept { return invitations_; }

    /// Asks the service for the notifications of `request` (POST "/v1/subscriptions").
    /// Resolves on any 2xx reply, whatever its body; fails with the reply's error, the
    /// transport's, or `json_exception` when the body cannot be written (nothing is sent then).
    /// The reply is handled also after the session has gone.
    async_result<void> subscribe(const SubscriptionRequest& request);
    /// Withdraws them: DELETE "/v1/subscriptions" with the same body; otherwise as `subscribe`.
    async_result<void> unsubscribe(const SubscriptionRequest& request);

    /// The service refused the pair of tokens `e` carries: requests carrying both fail from now
    /// on without being sent. Whose pair it is does not matter; adding it again changes nothing.
    void on_event(const invalid_token_exception& e);

    /// The access token expired: raises `token_expired_event` on the internal notifier, each
    /// handler in its own catch.
    void on_session_expired();

    /// The first phase of the teardown: stops the keep-alive and the recovery, then closes the
    /// WebSocket, destroys the telemetry object and waits for the guarded work in flight, side by
    /// side. When all three succeeded, logs out (POST "/v1/users/logout"); the link is released in
    /// every case. Resolves after a 2xx logout reply; otherwise fails with the last error met.
    async_result<void> prepare_destruction();

    const UserToken& user_token() const noexcept { return user_token_; }
    /// The builder of the session's requests: "Authorization" from its parent, then "X-Token".
    const http_sess& request_builder() const noexcept { return request_builder_; }

private:
    /// Whether a listed conference has this alias.
    bool conference_alias_exists(const std::string& alias) const;
    /// Makes a conference object of this session, applies `access_token`, then lists it. What
    /// the token step throws deletes the object and is passed on; nothing is listed then.
    async_destructible_ptr<conference> build_conference(
        const std::string& conference_id, const std::string& alias, bool is_new,
        std::optional<secret<std::string>>&& access_token);
    /// The object of a creation or demo reply; throws "Conference already exists" for a listed
    /// id, and `async_operation_canceled` "issuer shutting down" once the teardown began.
    async_destructible_ptr<conference> conference_of(ConferenceData&& data);
    /// Sends the subscription call that `build` makes; the reply needs nothing of the session.
    template <class Build>
    async_result<void> send_subscription_call(Build&& build);

    /// One step of the read loop: reads the next message, unless the teardown began or no link
    /// is held.
    void websocket_read();
    /// Writes `text` unless a write is pending (then it is dropped with an error line), the
    /// teardown began or no link is held.
    void websocket_write(std::string&& text);
    /// Dispatches one pushed message, then reads the next.
    void on_websocket_data(std::string&& text);
    /// A read failed: logged, and the link counts as lost. Ignored during the teardown.
    void on_websocket_error(std::exception_ptr&& error);
    /// Drops the link and reconnects at once, or arms the wait of the back-off.
    void handle_websocket_closed(std::string&& reason);
    /// One reconnection attempt to `ws_url_`; its outcome comes back unless the session went or
    /// its teardown began.
    void reconnect_websocket();
    /// An attempt brought `link`: it becomes the session's link.
    void on_websocket_recreated(std::unique_ptr<websocket>&& link);
    /// An attempt failed with `error`: announced, then the next wait.
    void on_websocket_recreate_failed(const std::exception_ptr& error);

    task_queue& queue_;
    rest_api_socket& rest_socket_;
    media_factory& media_factory_;
    internal_notifier& notifier_;
    http_sess request_builder_;
    std::unique_ptr<websocket> websocket_;  // empty while the link is down and after the teardown
    std::uint64_t link_generation_ = 0;     // counts the links held, so that a late write
                                            // completion of a lost one clears nothing
    bool write_in_progress_ = false;
    url ws_url_;
    invitation_manager invitations_;
    const std::chrono::milliseconds keep_alive_period_;
    const std::chrono::milliseconds backoff_unit_;
    comm::Timer keep_alive_timer_;
    comm::Timer reconnect_timer_;       // one-shot: the next attempt after a failed one
    std::int64_t reconnect_delay_ = 0;  // back-off units before the next attempt; 0: at once
    std::string close_reason_;
    UserToken user_token_;
    bool shutting_down_ = false;
    std::vector<conference*> conference_set_;  // not owned, in creation order
    std::set<std::string> pending_aliases_;    // REST creations sent, reply not yet handled
    async_guard guard_;
    async_destructible_ptr<telemetry> telemetry_;
    // Reconnection attempts and conference destructions hold it weakly: the teardown does not
    // wait for them (or, once its guard is closed, no longer counts them), so they must find out
    // whether the session is still there.
    const std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace nuvik
