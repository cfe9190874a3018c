#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zarvo/parla/participant_info.hpp"

/// Event records of the session service. Handlers registered with
/// `services::session::add_event_handler` receive them on the SDK thread.
namespace zarvo::parla {

/// The access token expired; the library leaves the current conference.
struct token_expired_event {};

/// Notifications of the conferences the application subscribed to
/// (`services::session::subscribe`). Their participants carry the user id, type, status, name,
/// external id and avatar address; the audio flags stay empty.
namespace subscription_events {

/// The conference a notification is about.
struct conference {
    std::optional<std::string> id;
    std::string alias;
};

/// A participant joined the conference.
struct participant_joined {
    subscription_events::conference conference;
    participant_info participant;
};

/// A participant left the conference.
struct participant_left {
    subscription_events::conference conference;
    participant_info participant;
};

/// The participants active in the conference.
struct active_participants {
    subscription_events::conference conference;
    int participant_count = 0;
    std::vector<participant_info> participants;  ///< in the notification's order
};

/// The state of the conference.
struct conference_status {
    subscription_events::conference conference;
    bool live = false;
    int start_timestamp = 0;
    std::vector<participant_info> participants;
};

/// The conference was created.
struct conference_created {
    subscription_events::conference conference;
};

/// The conference ended.
struct conference_ended {
    subscription_events::conference conference;
};

}  // namespace subscription_events
}  // namespace zarvo::parla
