#pragma once

#include <optional>
#include <string>

#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"

namespace nuvik {

/// The pending conference invitations of one session, owned by the session and handed to each
/// conference it creates. For now it keeps none: listening for invitations comes with the
/// conference engine behind this same interface. Used on the SDK thread only.
class invitation_manager {
public:
    explicit invitation_manager(internal_notifier& notifier);
    ~invitation_manager();

    invitation_manager(const invitation_manager&) = delete;
    invitation_manager& operator=(const invitation_manager&) = delete;

    /// The pending invitation to `conference_id`, if there is one.
    std::optional<InvitationReceivedEvent> get_invitation(const std::string& conference_id);
};

}  // namespace nuvik
