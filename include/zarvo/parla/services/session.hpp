#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zarvo/parla/event_handler_connection.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/export.hpp"
#include "zarvo/parla/notification_subscription.hpp"
#include "zarvo/parla/service_result.hpp"
#include "zarvo/parla/session_events.hpp"

namespace zarvo::parla::services {

/// The session service: the user's one session with the service, its subscriptions to
/// notifications about other conferences, and their events. Reached through `sdk::session()`.
///
/// Every operation may be called from any thread and returns at once; its work runs on the SDK
/// thread (the calls of one thread in the order they were made), and its result completes
/// there. A callback attached to a result runs on the SDK thread when the outcome arrives
/// later, or at once on the attaching thread when it is already there (async_result.hpp).
/// Event handlers run on the SDK thread.
///
/// The library holds at most one session. Neither the expiry of the access token nor the loss of
/// the signalling channel, which the session reconnects by itself, changes its state. Destroying
/// the `sdk` closes a session left open: its conferences first, then the logout.
class ZARVO_PARLA_EXPORT session {
public:
    /// The state of the library's one session.
    enum class state : std::int32_t {
        closed = 0,   ///< no session
        opening = 1,  ///< `open` is in progress
        open = 2,     ///< a session exists
    };

    /// A session operation was called in the wrong state:
    /// "Invalid session state: " + actual + ", required: " + required (as numbers).
    class ZARVO_PARLA_EXPORT state_exception : public session_exception {
    public:
        /// The state the operation found, and the one it needs.
        state_exception(state actual, state required);
        ~state_exception() override;

        state actual() const noexcept { return actual_; }
        state required() const noexcept { return required_; }

    private:
        state actual_;
        state required_;
    };

    /// The user of a session.
    struct user_info {
        std::string name;         ///< the name shown to other participants
        std::string external_id;  ///< the application's own id of the user; may be empty
        std::string avatar_url;   ///< the address of the user's picture; may be empty
        /// The service's id of the user, filled in when the session opens; a value the
        /// application gives is ignored.
        std::optional<std::string> participant_id;
    };

    /// Identifies the user to the service and connects the signalling channel. Resolves with the
    /// user as given, its participant id set by the service, once the session is open: the
    /// identification answered and the signalling channel connected. Needs the closed state,
    /// else fails with `state_exception` (required: closed); a second `open` while one is in
    /// progress fails so and leaves the first undisturbed. Fails with the service's refusal
    /// (`http_exception`, `restapi_exception`, `invalid_token_exception`), a transport error
    /// (`io_exception`, `signaling_channel_exception`) or `json_exception` for a reply it cannot
    /// read; the state is closed again then, and `open` may be called anew.
    virtual service_result<user_info> open(user_info&& user) = 0;

    /// Destroys every conference of the library, then the session (which logs out). Resolves
    /// when both are gone, also when the logout fails. Needs an open session, else fails with
    /// `state_exception` (required: open); fails with `session_exception` "Can't close the
    /// session while in conference" while a conference is current, changing nothing. From the
    /// call until it resolves the state still reads open, but closing again, subscribing and
    /// unsubscribing fail with `session_exception` "Session is closing".
    virtual service_result<void> close() = 0;

    /// Resolves with a copy of the user of the open session, as `open` returned it; sends
    /// nothing. Fails with `conference_exception` "Session does not exist!" before `open` has
    /// succeeded (also while it is in progress) and once `close` has ended.
    virtual service_result<user_info> session_info() const = 0;

    /// Asks the service for notifications about the given conferences, in the given order
    /// (duplicates are sent as they are); they arrive as `subscription_events` on the handlers
    /// registered below. Resolves on any successful (2xx) reply, whatever its body. Needs an
    /// open session, else fails with `state_exception` (required: open) and sends nothing;
    /// while `close` is in progress fails with `session_exception` "Session is closing". A type
    /// outside the enumeration fails with `json_exception`, and nothing is sent. A refusal
    /// fails as `open`'s does (`restapi_exception` for a 4xx reply, `http_exception` for another
    /// status, `invalid_token_exception` when the service refused a token); a request carrying a
    /// token the service refused before is not sent and fails with `invalid_token_exception`
    /// "REST API returned error: Request blocked by invalid token filter"; a transport error
    /// fails with that error. Nothing is retried. A reply that arrives after the session was
    /// closed still completes the result.
    virtual service_result<void> subscribe(
        const std::vector<notification_subscription>& subscriptions) = 0;

    /// Withdraws subscriptions; otherwise as `subscribe`.
    virtual service_result<void> unsubscribe(
        const std::vector<notification_subscription>& subscriptions) = 0;

    /// Registers a handler of one event type. The result completes on the SDK thread once the
    /// handler is registered; from then on it receives every event of its type, until
    /// `event_handler_connection::disconnect`. Registering needs no open session.
    virtual connection_result add_event_handler(
        event_handler<subscription_events::participant_joined>&& handler) = 0;
    virtual connection_result add_event_handler(
        event_handler<subscription_events::participant_left>&& handler) = 0;
    virtual connection_result add_event_handler(
        event_handler<subscription_events::active_participants>&& handler) = 0;
    virtual connection_result add_event_handler(
        event_handler<subscription_events::conference_status>&& handler) = 0;
    virtual connection_result add_event_handler(
        event_handler<subscription_events::conference_created>&& handler) = 0;
    virtual connection_result add_event_handler(
        event_handler<subscription_events::conference_ended>&& handler) = 0;
    /// The access token expired.
    virtual connection_result add_event_handler(event_handler<token_expired_event>&& handler) = 0;

protected:
    // Part of the library object: never deleted through this interface.
    ~session() = default;
};

}  // namespace zarvo::parla::services
