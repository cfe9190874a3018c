// Answering invitations: the decline of the pending invitation and the invite of external
// profiles. Their continuations hold the notifier (which outlives every conference) and copies,
// never this object, since the application may close the session before a reply arrives.
#include <utility>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/messages/conference_replies.hpp"

namespace nuvik {

async_result<void> conference::decline_invitation() {
    if (!consume_pending_invitation()) {
        return make_resolved<void>();
    }
    DeclineConferenceRequest body;
    body.participantType = zarvo::parla::participant_type::user;
    if (const auto own = participants_.find(user_id_); own != participants_.end()) {
        body.participantType = own->second.type.value_or(zarvo::parla::participant_type::user);
    }
    internal_notifier& notifier = notifier_;
    return rest_socket_.make_request(request_builder_.decline_invitation(conference_id_, body))
        .then([&notifier](response&& reply) {
            if (!is_success_status(reply.status)) {
                handle_error_response(reply, notifier);
            }
        });
}

async_result<void> conference::invite(const ConferenceInvitation& invitation) {
    consume_pending_invitation();
    internal_notifier& notifier = notifier_;
    return rest_socket_.make_request(request_builder_.invite(conference_id_, invitation))
        .then([&notifier](response&& reply) {
            handle_response<ReserveSlotResponse>(std::move(reply), notifier);
        });
}

}  // namespace nuvik
