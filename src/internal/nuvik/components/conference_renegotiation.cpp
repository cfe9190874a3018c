// Renegotiating the local audio and video with the service, one step at a time.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/messages/conference_replies.hpp"
#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

// Takes at most one step from negotiation_state_, sends it as a start or stop request for the
// local user, and passes the description in the reply to
// update_description_and_finish_negotiation. With no step to take it resolves at once and sends
// nothing.
async_result<void> conference::renegotiate() {
    const std::optional<media_negotiation_state::renegotiation_step> step =
        negotiation_state_.get_renegotiation_step();
    if (!step) {
        return make_resolved<void>();
    }
    // One step has a single direction, so audio and video can share a request only when both start
    // or both stop. A step with audio, video and enable set gives one start request naming both
    // kinds.
    StartStopMediaRequest body;
    if (step->audio) {
        body.media.push_back(StartStopMediaKind::audio);
    }
    if (step->video) {
        body.media.push_back(StartStopMediaKind::video);
    }
    // The path names the local user, whichever media change.
    request media_request = step->enable
                                ? request_builder_.start_media(conference_id_, user_id_, body)
                                : request_builder_.stop_media(conference_id_, user_id_, body);
    // The state learns of the step before the request goes out, so it is already recorded when a
    // reply or failure closes it.
    negotiation_state_.perform_renegotiation_step(*step);
    // Failures inside the answer path close the step there; those before it close it here.
    const auto answering = std::make_shared<bool>(false);
    return guard_.protect()
        .then([this, media_request = std::move(media_request)]() mutable {
            return rest_socket_.make_request(std::move(media_request));
        })
        .then([this](response&& reply) {
            return handle_response<StartStopMediaResponse>(std::move(reply), notifier_);
        })
        .then([this, answering](StartStopMediaResponse&& reply) {
            std::optional<Description>& offer = reply.description;
            // A description is required after a stop as well as after a start. The throw happens
            // while answering is still false, so the handler below ends the negotiation.
            if (!offer) {
                throw zarvo::parla::conference_exception("StartMediaResponse Must Contain SDP!");
            }
            *answering = true;
            const std::optional<PeerConnectionState>& peer_state = reply.state;
            // A reply without a peer connection state is treated as default_.
            return update_description_and_finish_negotiation(
                std::move(*offer), {}, peer_state.value_or(PeerConnectionState::default_));
        })
        .consume_errors([this, answering](std::exception_ptr&& error) {
            // False means the failure came from the guard, the request, its reply or a missing
            // description, and the step is still open. True means the answer path had been
            // entered, so ending the negotiation here would close the step a second time.
            if (!*answering) {
                NUVIK_LOG_ERROR << "Renegotiating media state failed: " << error;
                // Passes a copy of the pointer, since the error is still needed for the rethrow.
                end_negotiation(std::exception_ptr(error));
            }
            // Rethrowing keeps the returned result failed; the handler would otherwise turn the
            // failure into success.
            std::rethrow_exception(error);
        })
        .forward();
}

// The caller waits on the result of request_audio, not on that of renegotiate. The local record
// changes and is announced only after that result succeeds.
async_result<void> conference::change_local_audio(bool on) {
    // Recorded first, so that a step in flight carries the request when it closes.
    async_result<void> agreed = negotiation_state_.request_audio(on);
    async_result_finalizer<async_result, void>{renegotiate()};
    return std::move(agreed).then([this, on] {
        // The local record is looked up when the request has been agreed; if it is gone by then,
        // the call still succeeds, with no announcement.
        const auto local = participants_.find(user_id_);
        if (local == participants_.end()) {
            return;
        }
        local->second.stop_local_audio(!on);
        participant_info_change<zarvo::parla::participant_updated>(local->second);
    });
}

// Keeps the order of change_local_audio, the request before the renegotiation, but touches no
// participant record and announces nothing itself.
async_result<void> conference::change_local_video(bool on) {
    async_result<void> agreed = negotiation_state_.request_video(on);
    async_result_finalizer<async_result, void>{renegotiate()};
    return agreed;
}

async_result<void> conference::start_audio() {
    return change_local_audio(true);
}

async_result<void> conference::stop_audio() {
    return change_local_audio(false);
}

async_result<void> conference::start_video() {
    return change_local_video(true);
}

async_result<void> conference::stop_video() {
    return change_local_video(false);
}

}  // namespace nuvik
