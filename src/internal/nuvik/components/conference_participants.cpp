// The conference's participant records, their announcements, and the remote audio of one
// participant.
#include <exception>
#include <string>
#include <utility>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/messages/conference_replies.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

// Publishes one record as an event of type E, built from the record's public form and the
// conference id. The template body is in this source file while other sources also call it, so
// each event type used elsewhere needs an explicit instantiation below; without one, the call
// compiles but does not link.
template <class E>
void conference::participant_info_change(const participant_info& record) {
    notify(E{record.public_record(), conference_id_});
}

template void conference::participant_info_change<zarvo::parla::participant_added>(
    const participant_info& record);
template void conference::participant_info_change<zarvo::parla::participant_updated>(
    const participant_info& record);

void conference::on_event(const ParticipantUpdated& updated) {
    NUVIK_LOG_DEBUG << "Participant updated, id: "
                    << static_cast<const std::string&>(updated.user_id) << " status: "
                    << static_cast<int>(
                           static_cast<zarvo::parla::participant_status>(updated.status));
    // The argument is evaluated first, so the records in participants_ are brought up to date
    // before anything is announced, and the event carries the record that call returned rather
    // than the pushed message.
    participant_info_change<zarvo::parla::participant_updated>(
        record_participant_updated(participants_, updated, user_id_));
}

void conference::on_event(const ParticipantAdded& added) {
    NUVIK_LOG_DEBUG << "Participant added, name: " << static_cast<const std::string&>(added.name)
                    << " user_id: " << static_cast<const std::string&>(added.user_id);
    participant_info_change<zarvo::parla::participant_added>(
        record_participant_added(participants_, added, user_id_));
}

void conference::participant_audibility_change(const std::string& participant_id, bool audible) {
    const auto found = participants_.find(participant_id);
    // An unknown id is ignored: no record is created for it and nothing is announced.
    if (found == participants_.end()) {
        return;
    }
    // The record keeps the opposite sense, stopped rather than audible, hence the negation:
    // audible true passes false.
    found->second.stop_local_audio(!audible);
    participant_info_change<zarvo::parla::participant_updated>(found->second);
}

// The checks run in a fixed order: conference state, hmx_, known participant, flag already as
// wanted. The first one that applies decides the result, and no request is sent. Refusals come
// back as failed results, so a caller handles them the same way as a failed request.
async_result<void> conference::set_remote_audio(const std::string& participant_id, bool start) {
    try {
        // A wrong state is reported by throwing; the catch turns that exception into a failed
        // result.
        require_state(joined);
    } catch (...) {
        return make_failed<void>(std::current_exception());
    }
    if (!hmx_) {
        return make_failed<void>(std::make_exception_ptr(zarvo::parla::conference_exception(
            "Remote start/stop Audio only available for Velto Voice Conferences!")));
    }
    const auto found = participants_.find(participant_id);
    if (found == participants_.end()) {
        return make_failed<void>(std::make_exception_ptr(
            zarvo::parla::conference_exception("Participant does not exist!")));
    }
    // Nothing to change: the call succeeds without a request and without an announcement.
    if (found->second.remote_audio_is(start)) {
        return make_resolved<void>();
    }
    StartStopMediaRequest body;
    body.media.push_back(StartStopMediaKind::audio);
    // The continuations hold their own copies of participant_id, start and body, because the
    // caller's string may be gone by the time they run.
    return guard_.protect()
        .then([this, participant_id, start, body] {
            return rest_socket_.make_request(
                start ? request_builder_.start_media(conference_id_, participant_id, body)
                      : request_builder_.stop_media(conference_id_, participant_id, body));
        })
        .then([this, participant_id, start](response&& reply) {
            // An exception from here skips the rest of this step, so the record keeps its old flag
            // and no update is announced.
            handle_response<StartStopMediaResponse>(std::move(reply), notifier_);
            // The flag moves only now: overlapping calls each send, the last reply decides.
            const auto still_there = participants_.find(participant_id);
            // The record is looked up afresh because the iterator found before the request may
            // have been invalidated while the reply was awaited.
            if (still_there == participants_.end()) {
                return;  // the media was shut down meanwhile
            }
            still_there->second.stop_local_audio(!start);
            participant_info_change<zarvo::parla::participant_updated>(still_there->second);
        })
        .forward();
}

}  // namespace nuvik
