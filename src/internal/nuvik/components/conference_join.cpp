// Joining a conference: media, the join request, the engine's initialisation and the answer,
// and the clean-up of a join that fails or that the service ends.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/conference_media_error.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "internal/nuvik/notifier/internal_events.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/messages/conference_replies.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

/// The style the join reply asks for; without one, individual for HMX conferences.
zarvo::parla::spatial_audio_style style_of(const JoinConferenceResponse& reply, bool hmx) {
    const std::optional<zarvo::parla::spatial_audio_style>& asked =
        reply.metadata.spatialAudioStyle;
    // A style in the reply wins even when it is `disabled`: an HMX conference asked for `disabled`
    // gets no spatial audio manager, though its default would be `individual`.
    if (asked) {
        return *asked;
    }
    return hmx ? zarvo::parla::spatial_audio_style::individual
               : zarvo::parla::spatial_audio_style::disabled;
}

}  // namespace

// Steps of the join and of a negotiation call this after a wait, since a close or a leave may have
// come in meanwhile. It tests whether closed_remotely_ holds a value, not the value, so a mark of
// false ends the join as well. The remote close is tested first and therefore names the failure
// when both apply.
void conference::throw_if_closed_or_pending_leave() const {
    if (closed_remotely_) {
        throw zarvo::parla::conference_exception("Conference closed remotely");
    }
    throw_if_pending_leave();
}

// Runs the join as one guarded chain. Each step stores what it gained in the members before it can
// throw, so that fail_join() finds everything it has to undo. A failure is given to the caller
// only after that clean-up.
async_result<void> conference::join(const JoinConferenceCommand& command) {
    try {
        // The throw is turned into a failed result, and it comes before any member changes, so a
        // refused second join leaves the running one untouched.
        require_state(idle);
    } catch (...) {
        return make_failed<void>(std::current_exception());
    }
    // Set before the chain is built, so that another join() called before the first step runs is
    // already refused.
    state_ = joining;
    // Records pushed while idle belong to no join; those pushed from here on are this join's.
    participants_.clear();
    if (consume_pending_invitation()) {
        NUVIK_LOG_INFO << "Invitation found for conference";
    }
    // The caller's command may be gone when the later steps read it, so they share one copy.
    const auto kept = std::make_shared<const JoinConferenceCommand>(command);
    const zarvo::parla::internal::media_state initial{command.options.constraints.audio,
                                                      command.options.constraints.video};
    negotiation_state_.set_initial_join_state(initial);
    // The reply is read in one step and answered in a later one.
    const auto reply = std::make_shared<JoinConferenceResponse>();

    return guard_.protect()
        .then([this, initial] { return media_factory_.create_media(user_id_, initial, notifier_); })
        .then([this, kept](async_destructible_ptr<media>&& made) {
            // Stored before the check: if that throws, shutdown_media() can still find the engine
            // through media_ and shut it down in order.
            media_ = std::move(made);
            throw_if_closed_or_pending_leave();
            return rest_socket_.make_request(request_builder_.join(conference_id_, *kept));
        })
        .then([this, kept, reply](response&& answer) {
            *reply = handle_response<JoinConferenceResponse>(std::move(answer), notifier_);
            alias_ = reply->conferenceAlias;
            // Set as soon as the reply is read and before the checks that can throw. From here on
            // fail_join() sends the service a leave; before this it only shuts down the media.
            state_ = join_accepted;
            const std::string& replied_id = reply->conferenceId;
            if (replied_id != conference_id_) {
                NUVIK_LOG_ERROR << "ConferenceId provided: " << conference_id_
                                << " does not match actual ConferenceId: " << replied_id;
                throw zarvo::parla::conference_exception("ConferenceId is Incorrect!");
            }
            throw_if_closed_or_pending_leave();
            const std::optional<BooleanEnum>& velto_voice = reply->metadata.veltoVoice;
            // A missing flag counts as not HMX. The value must be set before style_of() and the
            // engine's init() below, which both take it.
            hmx_ = velto_voice && *velto_voice == BooleanEnum::true_;
            if (kept->options.spatialAudio &&
                kept->user.type != zarvo::parla::participant_type::listener) {
                const zarvo::parla::spatial_audio_style style = style_of(*reply, hmx_);
                if (style != zarvo::parla::spatial_audio_style::disabled) {
                    spatial_audio_manager_ = async_destructible<spatial_audio_manager>::
                        async_destructible_base_do_create(style, user_id_, conference_id_, queue_,
                                                          rest_socket_, notifier_, participants_,
                                                          request_builder_);
                }
            }
            if (!media_) {
                throw media_error("Conference has no media");
            }
            return media_->init(audio_sink_, encoded_video_sink_, audio_source_, hmx_,
                                kept->options.noVideoForwarding);
        })
        .then([this, reply](media::engine_type::codecs_data&& codecs) {
            // Known only once the engine is initialised; set_audio_capture_mode() later reads it
            // together with hmx_.
            opus_ = codecs.hmx_audio_as_opus;
            throw_if_closed_or_pending_leave();
            if (!media_) {
                throw media_error("Conference has no media");
            }
            // The factory is built on *media_, hence the check above; shutdown_media() destroys it
            // before the media for the same reason.
            stats_factory_ =
                async_destructible<telemetry_stats_factory>::async_destructible_base_do_create(
                    *media_, participants_);
            notify(conference_telemetry_event{conference_id_, stats_factory_.get()});
            std::optional<Description>& offer = reply->description;
            // Without an offer there is nothing to answer and the join goes on to `joined`; an
            // offer that arrives later is handled by on_event(OfferCreated).
            if (!offer) {
                return make_resolved<void>();
            }
            const std::optional<PeerConnectionState>& peer_state = reply->state;
            return update_description_and_finish_negotiation(
                std::move(*offer), std::move(reply->candidates),
                peer_state.value_or(PeerConnectionState::default_));
        })
        .then([this] {
            // The last check before `joined`. A leave queued during the steps above is resolved
            // only by a media shutdown, so entering `joined` here would leave it waiting.
            throw_if_closed_or_pending_leave();
            state_ = joined;
        })
        .then([] { return std::exception_ptr(); })
        .consume_errors([](std::exception_ptr&& error) { return std::move(error); })
        .then([this](std::exception_ptr&& failure) {
            // The steps above turn the outcome into a value, an empty pointer for success, so that
            // the asynchronous clean-up can run as an ordinary step and be waited for.
            return failure ? fail_join(std::move(failure)) : make_resolved<void>();
        })
        .forward();
}

// Reports the failure, cleans up as far as the join had come, and then fails with the original
// error.
async_result<void> conference::fail_join(std::exception_ptr&& error) {
    if (closed_remotely_) {
        return end_join_closed_remotely(std::move(error));
    }
    // Taken before the wait for the report, because the clean-up is chosen by how far the join had
    // come when it failed.
    const State handled_in = state_;
    const std::exception_ptr failure = error;
    // An error of the report itself is dropped, so it can neither skip the clean-up nor replace
    // the join's own failure.
    return report_conference_error(std::move(error))
        .take_result()
        .forward()
        .consume_errors([](std::exception_ptr&&) {})
        .then([this, handled_in, failure] {
            // The close may arrive while the report is under way, so it is checked a second time.
            if (closed_remotely_) {
                return end_join_closed_remotely(std::exception_ptr(failure));
            }
            async_result<void> cleaned = make_resolved<void>();
            if (handled_in == join_accepted || handled_in == joined) {
                LeaveConferenceRequest leave_request;
                leave_request.reason = LeaveConferenceReason::peer_connection_creation_failed;
                cleaned = leave_internal(leave_request);
            } else {
                // leave_internal() sets this state itself; here it must be set by hand, so that a
                // leave() during the shutdown is queued and a remote close is ignored.
                state_ = leaving;
                cleaned = shutdown_media();
            }
            return std::move(cleaned).then([failure] { std::rethrow_exception(failure); });
        });
}

async_result<void> conference::end_join_closed_remotely(std::exception_ptr&& error) {
    // The service ended the conference: nothing is reported and nothing left; the clean-up is
    // that of a remote close.
    const bool closed_by_service = *closed_remotely_;
    // The mark was copied first because shutdown_media() resets it. Both callers have checked that
    // it holds a value.
    state_ = leaving;
    return shutdown_spatial_audio_manager()
        .then([this] { return shutdown_media(); })
        .then([this, closed_by_service, failure = std::move(error)] {
            notify(conference_media_destroyed{conference_id_, alias_, closed_by_service});
            std::rethrow_exception(failure);
        });
}

}  // namespace nuvik
