// The in-call controls of a joined conference: the media engine's switches, the messages, the
// spatial audio scene and the audio capture mode.
#include <string>
#include <utility>

#include "internal/async/async_result_accumulator.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

using zarvo::parla::internal::audio_capture_mode;

// The check is a plain range, so it holds only while `standard` has the lowest value and
// `unprocessed` the highest. A mode added outside those two would be refused by
// set_audio_capture_mode(), and a gap between them would pass as known.
bool is_known_mode(audio_capture_mode mode) {
    const int value = static_cast<int>(mode);
    return value >= static_cast<int>(audio_capture_mode::standard) &&
           value <= static_cast<int>(audio_capture_mode::unprocessed);
}

/// Reads a reply whose body carries nothing: any 2xx is enough.
void accept_status_only(const response& reply, internal_notifier& notifier) {
    if (!is_success_status(reply.status)) {
        handle_error_response(reply, notifier);
    }
}

}  // namespace

// The state check also protects the dereference of media_, which has no null check of its own
// here. `joined` is set only after join() has found media, and every path to shutdown_media()
// replaces it with `leaving` before media_ is moved away. The other controls that use media_ rely
// on the same rule.
async_result<void> conference::set_mute(bool mute) {
    if (auto refused = state_refusal(joined)) {
        return make_failed<void>(std::move(refused));
    }
    return media_->set_mute(mute);
}

async_result<void> conference::mute_output(bool mute) {
    if (auto refused = state_refusal(joined)) {
        return make_failed<void>(std::move(refused));
    }
    return media_->set_output_mute(mute);
}

async_result<void> conference::set_remote_mute(bool mute, std::string&& participant_id) {
    if (auto refused = state_refusal(joined)) {
        return make_failed<void>(std::move(refused));
    }
    // The join reply decides hmx_; such a conference is refused here and the engine is not asked.
    if (hmx_) {
        return make_failed<void>(std::make_exception_ptr(zarvo::parla::conference_exception(
            "Remote Mute Unavailable for Velto Voice Conferences!")));
    }
    return media_->set_remote_mute(mute, std::move(participant_id));
}

async_result<void> conference::set_video_sink(zarvo::parla::video_sink* sink) {
    if (auto refused = state_refusal(joined)) {
        return make_failed<void>(std::move(refused));
    }
    // The pointer is passed on as it stands: it is neither stored nor checked for null here.
    return media_->set_video_sink(sink);
}

async_result<audio_capture_mode> conference::get_audio_capture_mode() const {
    if (auto refused = state_refusal(joined)) {
        return make_failed<audio_capture_mode>(std::move(refused));
    }
    return media_->get_audio_capture_mode();
}

async_result<void> conference::send(const SendConferenceCommand& command) {
    if (auto refused = state_refusal(joined)) {
        return make_failed<void>(std::move(refused));
    }
    // The command is copied into the step, since the caller's reference need not last until the
    // request is built. The state is checked once, at the call, and not again when the step runs.
    return guard_.protect()
        .then([this, command] {
            return rest_socket_.make_request(request_builder_.send(conference_id_, command));
        })
        .then([this](response&& reply) { accept_status_only(reply, notifier_); })
        .forward();
}

async_result<void> conference::update_spatial_audio_configuration(
    zarvo::parla::spatial_audio_batch_update&& batch) {
    if (auto refused = state_refusal(joined)) {
        return make_failed<void>(std::move(refused));
    }
    // A joined conference can lack the manager: join() creates it only if the options ask for
    // spatial audio, the user is not a listener and the style is not `disabled`.
    if (!spatial_audio_manager_) {
        return make_failed<void>(std::make_exception_ptr(
            zarvo::parla::spatial_placement_exception("Spatial audio is not enabled")));
    }
    return spatial_audio_manager_->update(std::move(batch));
}

async_result<void> conference::set_audio_capture_mode(audio_capture_mode mode) {
    if (auto refused = state_refusal(joined)) {
        return make_failed<void>(std::move(refused));
    }
    // An enum can hold any integer after a cast, so the value is checked before it reaches the
    // service or the engine, and the message gives it as a number.
    if (!is_known_mode(mode)) {
        return make_failed<void>(std::make_exception_ptr(zarvo::parla::conference_exception(
            "Invalid audio capture mode: " + std::to_string(static_cast<int>(mode)))));
    }
    // Only HMX without Opus makes this false: hmx_ false gives true, hmx_ and opus_ both true
    // gives true, hmx_ true with opus_ false gives false.
    const bool uses_opus = !hmx_ || opus_;
    if (uses_opus && mode == audio_capture_mode::universal) {
        NUVIK_LOG_WARNING
            << "Universal mode cannot be used for Opus Conference! Setting to Default mode.";
        // Later joins and the public query see the mode this conference runs.
        media_factory_.set_audio_capture_mode(audio_capture_mode::standard);
        // The local value must change too, because the log, the service request and the engine
        // call below all read it.
        mode = audio_capture_mode::standard;
    }
    NUVIK_LOG_INFO << "Setting audio processing mode: " << static_cast<int>(mode);

    // The service and the engine are told at the same time; neither waits for the other.
    async_result_accumulator applied;
    // Narrower than uses_opus: a conference that is not HMX counts as using Opus but sends the
    // service nothing here.
    if (hmx_ && opus_) {
        applied.add(set_hmxs_opus_processing(mode));
    }
    // An application's own audio source bypasses the engine's capture.
    if (!audio_source_) {
        applied.add(media_->set_audio_capture_mode(mode));
    }
    // With no HMX and an application audio source, neither branch has added a result and the
    // accumulator is forwarded empty.
    return std::move(applied).forward();
}

async_result<void> conference::set_hmxs_opus_processing(audio_capture_mode mode) {
    // The service is told only on or off: `standard` sends true, every other mode sends false.
    const bool processed = mode == audio_capture_mode::standard;
    NUVIK_LOG_DEBUG << "Setting audio processing opus mode: audioProcessing="
                    << (processed ? 1 : 0);
    AudioProcessingRequest body;
    body.send.audioDelay = 0;
    body.send.audioProcessing = processed;
    return guard_.protect()
        .then([this, body] {
            return rest_socket_.make_request(
                request_builder_.audio_processing(conference_id_, user_id_, body));
        })
        .then([this](response&& reply) { accept_status_only(reply, notifier_); })
        .forward();
}

}  // namespace nuvik
