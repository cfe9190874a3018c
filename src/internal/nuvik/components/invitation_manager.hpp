#pragma once

#include <map>
#include <optional>
#include <string>

#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"

namespace nuvik {

/// The pending conference invitations of one session: the newest pushed invitation of each
/// conference id, kept until a conference object with that id takes it or the session ends.
/// Owned by the session, which makes it first thing, so that it hears invitations after the
/// library's own handler and before any deferred delivery to the application runs. Every
/// conference object of the session refers to it. Used on the SDK thread only.
class invitation_manager {
public:
    /// Listens for `InvitationReceivedEvent` on `notifier` under this object's address.
    explicit invitation_manager(internal_notifier& notifier);
    /// Stops listening, then drops every pending invitation; nothing is sent for them.
    ~invitation_manager();

    invitation_manager(const invitation_manager&) = delete;
    invitation_manager& operator=(const invitation_manager&) = delete;

    /// Keeps `invitation` as the pending one of its conference, replacing an older one whole (a
    /// newer invitation without a token leaves none). One that names no conference is logged
    /// and not kept: nothing could take it but a request to a path without a conference.
    void on_event(const InvitationReceivedEvent& invitation);

    /// Takes the pending invitation to `conference_id`: it is no longer pending afterwards.
    std::optional<InvitationReceivedEvent> get_invitation(const std::string& conference_id);

private:
    std::map<std::string, InvitationReceivedEvent> invitations_;
    internal_notifier& notifier_;
};

}  // namespace nuvik
