// The conference service's reactions to conference events: participants of the current
// conference, the active speakers, the end of a conference's media and the failures that force
// the current conference to leave.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_result_finalizer.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "public/nuvik/notification_translation.hpp"
#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla {

namespace {

/// An optional flag as the debug lines write it: 1 only when present and true.
int flag_of(const std::optional<bool>& value) noexcept {
    return value.value_or(false) ? 1 : 0;
}

/// Whether `next` differs from the speakers last delivered: another length, or an id that
/// `last` lacks. Order and repeats do not count, so two empty lists are the same.
bool speakers_changed(const std::vector<std::string>& last, const std::vector<std::string>& next) {
    if (last.size() != next.size()) {
        return true;
    }
    return std::any_of(next.begin(), next.end(), [&last](const std::string& id) {
        return std::find(last.begin(), last.end(), id) == last.end();
    });
}

}  // namespace

bool sdk_impl::is_current_conference(const std::string& conference_id) const noexcept {
    return current_conference_ && current_conference_->id == conference_id;
}

void sdk_impl::on_event(const participant_added& event) {
    NUVIK_LOG_DEBUG << "participant_added " << event.participant.user_id;
    current_conference_->participants.insert_or_assign(event.participant.user_id,
                                                       event.participant);
}

void sdk_impl::on_event(const participant_updated& event) {
    NUVIK_LOG_DEBUG << "participant_updated " << event.participant.user_id
                    << " sending_audio: " << flag_of(event.participant.is_sending_audio)
                    << " audible: " << flag_of(event.participant.audible_locally);
    // A participant who left stays, with its last status.
    current_conference_->participants.insert_or_assign(event.participant.user_id,
                                                       event.participant);
}

void sdk_impl::on_event(const nuvik::ActiveSpeakerChange& event) {
    // Whatever conference the event names: the list is compared with the last one delivered,
    // which outlives the conferences.
    const std::vector<std::string>& speakers = nuvik::field_value(event.activeSpeakers);
    if (!speakers_changed(active_speakers_, speakers)) {
        return;
    }
    active_speakers_ = speakers;
    deliver_inline(translate(event));
}

void sdk_impl::on_event(const nuvik::conference_media_destroyed& event) {
    const auto found = conferences_.find(event.conference_id);
    if (found == conferences_.end()) {
        return;
    }
    // This runs inside the conference's own chain (the end of its remote close, or of a join
    // that the service ended). The chain holds a count on the object's guard, so its teardown
    // deletes it only once the chain has returned.
    nuvik::async_destructible_ptr<nuvik::conference> ended = std::move(found->second);
    conferences_.erase(found);
    if (is_current_conference(event.conference_id)) {
        set_current_conference_state(event.destroyed_by_server ? conference_status::destroyed
                                                               : conference_status::left);
        current_conference_.reset();
    }
    if (!ended) {
        return;
    }
    if (session_) {
        // Its failure is logged by the session and goes no further.
        nuvik::async_result_finalizer<nuvik::async_result, void>{
            session_->destroy_conference(std::move(ended))};
        return;
    }
    // Closing the session hands every conference of the map back first, so this is only a
    // safety net: the object still goes through its teardown.
    nuvik::async_result_finalizer<nuvik::async_result, void>{
        nuvik::async_destructible_deleter<nuvik::conference>::destroy(std::move(ended))};
}

void sdk_impl::on_event(const hmx_error_exception&) {
    force_leave(nuvik::LeaveConferenceReason::hmx_error);
}

void sdk_impl::on_event(const peer_connection_failed_exception&) {
    force_leave(nuvik::LeaveConferenceReason::peer_connection_creation_failed);
}

void sdk_impl::on_event(const token_expired_event&) {
    force_leave(nuvik::LeaveConferenceReason::hang_up);
}

void sdk_impl::force_leave(nuvik::LeaveConferenceReason reason) {
    if (get_current_conference_iterator() == conferences_.end()) {
        return;
    }
    set_current_conference_state(conference_status::leaving);
    // Looked up again: the application's status handlers ran in between.
    const auto found = get_current_conference_iterator();
    if (found == conferences_.end() || !found->second) {
        return;
    }
    nuvik::async_result_finalizer<nuvik::async_result, void>{leave_internal(found->second, reason)};
}

}  // namespace zarvo::parla
