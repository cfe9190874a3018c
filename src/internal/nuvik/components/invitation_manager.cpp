/*
 * Stores pushed invitations by conference id and hands each one out once. The constructor
 * registers the object with the notifier, whose events then fill the map through on_event;
 * get_invitation removes what it returns. The destructor unregisters before it clears the map.
 */
#include "internal/nuvik/components/invitation_manager.hpp"

#include <utility>

#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/notifier/notifier_handler_id.hpp"

namespace nuvik {

invitation_manager::invitation_manager(internal_notifier& notifier) : notifier_(notifier) {
    notifier_.get<InvitationReceivedEvent>().add_handler(this);
}

invitation_manager::~invitation_manager() {
    // The handler id is derived from this object's address, the same one that was registered, so
    // the object must stay in place while it listens.
    notifier_.get<InvitationReceivedEvent>().remove_handler_internal(handler_id_of(this));
    invitations_.clear();
}

void invitation_manager::on_event(const InvitationReceivedEvent& invitation) {
    const std::string& conference_id = invitation.conferenceId;
    NUVIK_LOG_INFO << "InvitationReceivedEvent for conference:"
                   << static_cast<const std::string&>(invitation.confAlias) << " " << conference_id;
    if (conference_id.empty()) {
        return;
    }
    const auto found = invitations_.find(conference_id);
    if (found != invitations_.end()) {
        found->second = invitation;
        return;
    }
    invitations_.emplace(conference_id, invitation);
}

std::optional<InvitationReceivedEvent> invitation_manager::get_invitation(
    const std::string& conference_id) {
    const auto found = invitations_.find(conference_id);
    if (found == invitations_.end()) {
        return std::nullopt;
    }
    // The invitation is moved out before the erase, which destroys the map's element. A second
    // call for the same id gets nothing unless another invitation has arrived in between.
    std::optional<InvitationReceivedEvent> taken(std::move(found->second));
    invitations_.erase(found);
    return taken;
}

}  // namespace nuvik
