#include "internal/nuvik/components/invitation_manager.hpp"

namespace nuvik {

invitation_manager::invitation_manager(internal_notifier& /*notifier*/) {}

invitation_manager::~invitation_manager() = default;

std::optional<InvitationReceivedEvent> invitation_manager::get_invitation(
    const std::string& /*conference_id*/) {
    return std::nullopt;
}

}  // namespace nuvik
