// The offer and answer with the service, the closing of a negotiation step, and the local ICE
// candidates.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/nuvik/common/error_text.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/conference_media_error.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine_events.hpp"

namespace nuvik {

void conference::on_event(const OfferCreated& offer) {
    const std::optional<std::string>& name = offer.name;
    NUVIK_LOG_DEBUG << "Conference offer created: " << name.value_or("");
    // Every offer runs its own exchange at once, whatever else is in flight.
    const auto copy = std::make_shared<OfferCreated>(offer);
    // The step moves the description and candidates out of the shared copy, so that copy serves a
    // single exchange. The guard's chain is the one update_description_and_finish_negotiation()
    // relies on.
    guarded_finalizer(guard_.protect()
                          .then([this, copy] {
                              const std::optional<PeerConnectionState>& state = copy->state;
                              return update_description_and_finish_negotiation(
                                  std::move(copy->description), std::move(copy->candidates),
                                  state.value_or(PeerConnectionState::default_));
                          })
                          .consume_errors([this](std::exception_ptr&& error) {
                              // Logged before the move below, which gives the error away. The
                              // negotiation state already knows of a failed exchange, as
                              // end_negotiation() runs before the error gets here.
                              NUVIK_LOG_ERROR << "Error when negotiating offer-answer: " << error;
                              report_conference_error(std::move(error));
                          }));
}

// Shared by the join and by later offers. It has the engine apply the offer and create an answer
// for the current target state, sends that answer, and closes the negotiation step whether this
// worked or not. The exception is missing media: it fails at once, without end_negotiation().
async_result<void> conference::update_description_and_finish_negotiation(
    Description&& description, std::vector<Candidate>&& candidates, PeerConnectionState state) {
    if (!media_) {
        NUVIK_LOG_ERROR << "Trying to set description while we have no media";
        return make_failed<void>(std::make_exception_ptr(media_error("Conference has no media")));
    }
    NUVIK_LOG_INFO
        << "Conference signaling update, setting the remote description and creating the answer";
    // Runs as a step of its caller's guarded chain, which keeps the object alive meanwhile.
    return media_
        ->set_remote_description_and_create_answer(std::move(description), std::move(candidates),
                                                   negotiation_state_.get_current_target_state(),
                                                   state)
        .then([this](std::string&& sdp) {
            // Creating the answer takes time; if a leave or a remote close came in meanwhile, the
            // answer is not sent.
            throw_if_closed_or_pending_leave();
            AnswerPeerConferenceRequest body;
            body.sdp = std::move(sdp);
            return rest_socket_.make_request(
                request_builder_.answer(conference_id_, user_id_, body));
        })
        .then([this](response&& reply) {
            // Checked again after the request, so that a join being left or closed fails here and
            // does not go on.
            throw_if_closed_or_pending_leave();
            if (!is_success_status(reply.status)) {
                handle_error_response(reply, notifier_);
            }
            NUVIK_LOG_INFO << "Answer sent OK";
            // An empty pointer stands for success, which lets one step below close the negotiation
            // for both outcomes.
            return std::exception_ptr();
        })
        .consume_errors([](std::exception_ptr&& error) { return std::move(error); })
        .then([this](std::exception_ptr&& failure) {
            // A copy is passed because the failure is still needed for the rethrow. The caller
            // must see it: join() cleans up on it, and the offer handler logs and reports it.
            end_negotiation(std::exception_ptr(failure));
            if (failure) {
                std::rethrow_exception(failure);
            }
        });
}

// Records the outcome of the step, then starts another round if the negotiation state asks for
// one. It also runs while the join is still in progress, since the first answer is sent before
// `joined` is set.
void conference::end_negotiation(std::exception_ptr&& error) {
    if (state_ == idle || state_ == leaving) {
        return;  // the media shutdown resets the negotiation state
    }
    if (error) {
        negotiation_state_.renegotiation_step_failed(std::move(error));
    } else {
        negotiation_state_.renegotiation_step_done();
    }
    // No step here means that nothing is left to negotiate.
    if (!negotiation_state_.get_renegotiation_step()) {
        return;
    }
    NUVIK_LOG_INFO << "Requested media state changed during renegotiation - restarting "
                      "renegotiation";
    // The new round is handed to a finalizer, as this method returns nothing: the exchange that
    // just ended does not wait for it.
    async_result_finalizer<async_result, void>{renegotiate()};
}

void conference::on_event(const zarvo::parla::internal::ice_gathering_complete& gathered) {
    NUVIK_LOG_DEBUG << "(WebRTC) ice_gathering_complete for peer " << gathered.session_id;
    SetPeerCandidatesRequest body;
    // If no candidates were gathered the list stays empty, and the request is sent all the same.
    for (const zarvo::parla::internal::ice_candidate& each : gathered.candidates) {
        Candidate candidate;
        candidate.mid = each.mid;
        candidate.mline_index = each.mline_index;
        candidate.sdp = each.sdp;
        body.candidates.push_back(std::move(candidate));
    }
    // The failure is wrapped as an ice_candidate_exception because classify() knows that type and
    // reports it as ice_candidate_error; a plain REST refusal would not be reported at all.
    guarded_finalizer(
        guard_.protect()
            .then([this, body] {
                return rest_socket_.make_request(
                    request_builder_.candidates(conference_id_, user_id_, body));
            })
            .then([this](response&& reply) {
                if (!is_success_status(reply.status)) {
                    handle_error_response(reply, notifier_);
                }
            })
            .consume_errors([this](std::exception_ptr&& error) {
                // Reported, never logged or sent again.
                report_conference_error(
                    std::make_exception_ptr(zarvo::parla::ice_candidate_exception(
                        "reporting ice candidates to the backend failed with message: " +
                        error_text(error))));
            }));
}

}  // namespace nuvik
