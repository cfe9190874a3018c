#pragma once

#include <string>

namespace zarvo::parla {

/// The service notifications the application can subscribe to, per conference alias.
enum class notification_subscription_type : int {
    conference_created = 0,
    conference_ended = 1,
    participant_joined = 2,
    participant_left = 3,
    active_participants = 4,
};

/// One subscription: notifications of one type about the conference with this alias.
struct notification_subscription {
    std::string conference_alias;
    notification_subscription_type type = notification_subscription_type::conference_created;
};

}  // namespace zarvo::parla
