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
/// Every operation may be called from any thread and returns at once; its result completes on
/// the SDK thread. Event handlers run on the SDK thread.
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
        std::string name;
        std::string external_id;
        std::string avatar_url;
        /// The service's id of the user, filled in when the session opens; a value the
        /// application gives is ignored.
        std::optional<std::string> participant_id;
    };

    /// Identifies the user to the service and connects the signalling channel. Resolves with the
    /// user as given, its participant id set by the service, once the session is open. Needs the
    /// closed state, else fails with `state_exception` (required: closed). Fails with the
    /// service's refusal (`http_exception`, `restapi_exception`, `invalid_token_exception`), a
    /// transport error (`io_exception`, `signaling_channel_exception`) or `json_exception` for a
    /// reply it cannot read; the state is closed again then, and `open` may be called anew.
    virtual service_result<user_info> open(user_info&& user) = 0;

    /// Destroys every conference of the library, then the session (which logs out). Resolves
    /// when both are gone, also when the logout fails. Needs an open session, else fails with
    /// `state_exception` (required: open); fails with `session_exception` "Can't close the
    /// session while in conference" while a conference is current, changing nothing. From the
    /// call until it resolves the state still reads open, but closing again, subscribing and
    /// unsubscribing fail with `session_exception` "Session is closing".
    virtual service_result<void> close() = 0;

    /// Resolves with the user of the open session, as `open` returned it. Fails with
    /// `conference_exception` "Session does not exist!" before `open` has succeeded and after
    /// `close`.
    virtual service_result<user_info> session_info() const = 0;

    /// Asks the service for notifications about the given conferences, in the given order
    /// (duplicates are sent as they are); they arrive as `subscription_events`. Resolves on any
    /// successful reply. Needs an open session, else fails with `state_exception` (required:
    /// open) and sends nothing; a type outside the enumeration fails with `json_exception`, and
    /// nothing is sent. A refusal fails as `open`'s does.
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
