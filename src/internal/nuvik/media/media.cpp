/*
 * Carries calls from the SDK thread to one engine instance on the media queue and brings their
 * outcomes back. Simple calls go through engine_call, which refuses them once teardown has begun.
 * A negotiation first waits for permissions, then runs all its engine steps in one media task, and
 * is held by the guard meanwhile. prepare_destruction relies on both: it stops new calls, waits
 * for the guard, and only then posts the engine's deletion, so tasks queued earlier can use the
 * engine without checking for it.
 */
#include "internal/nuvik/media/media.hpp"

#include <exception>
#include <type_traits>
#include <utility>

#include "internal/nuvik/media/async_offload.hpp"
#include "internal/nuvik/rest/messages/media_description.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

namespace parla = zarvo::parla;
using engine_type = media::engine_type;

/// Runs one step of a negotiation; a standard exception it throws becomes what `translate`
/// makes of it, anything else passes on unchanged.
template <class Step, class Translate>
auto run_step(Step&& step, Translate&& translate) -> decltype(step()) {
    // The call happens inside the try block, so the step must do its work before returning. The
    // translated exception replaces the caught one, and the steps that follow are never reached.
    try {
        return step();
    } catch (const std::exception& e) {
        throw translate(e);
    }
}

/// The engine's text under the class the conference reports to the service.
template <class Translated>
Translated with_engine_text(const std::exception& e) {
    return Translated(e.what());
}

/// The five engine calls of one negotiation, on the media queue.
std::string negotiate(engine_type& engine, const Description& description,
                      const std::vector<Candidate>& candidates,
                      const parla::internal::media_state state, const PeerConnectionState peer) {
    // All steps share one task, so no other call on the media queue can come between them. The
    // flag is true only when the peer state is close.
    run_step([&] { engine.create_peer_connection(peer == PeerConnectionState::close); },
             // The engine's own text is not passed on.
             [](const std::exception&) { return parla::create_peer_connection_exception(); });
    run_step([&] { engine.set_remote_description(0, description.type, description.sdp); },
             &with_engine_text<parla::remote_description_exception>);
    // A failure here is reported under the same class as a failed remote description, with the
    // engine's text telling them apart.
    run_step([&] { engine.set_local_media(state.video, state.audio); },
             &with_engine_text<parla::remote_description_exception>);
    // The candidates are copied into the engine's own type, in the order the service gave them,
    // since the originals are only readable here.
    std::vector<parla::internal::ice_candidate> engine_candidates;
    engine_candidates.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
        engine_candidates.push_back({candidate.mid, candidate.mline_index, candidate.sdp});
    }
    // Also with none: the engine learns that the offer's candidates are complete.
    run_step([&] { engine.add_ice_candidates(engine_candidates); },
             &with_engine_text<parla::ice_candidate_exception>);
    return run_step([&] { return engine.create_answer(); },
                    &with_engine_text<parla::create_answer_exception>);
}

}  // namespace

media::media(task_queue& sdk_queue, task_queue& media_queue, system_permissions& permissions,
             std::unique_ptr<engine_type> engine, std::unique_ptr<engine_type::listener> listener)
    : sdk_queue_(sdk_queue),
      media_queue_(media_queue),
      permissions_(permissions),
      listener_(std::move(listener)),
      engine_(std::move(engine)) {}

media::~media() = default;

// The return type is deduced, so this definition has to stay above the methods that use it. Both
// return statements must give the same async_result type, which is why value_type is worked out
// from the call itself.
template <class Call>
auto media::engine_call(Call&& call) const {
    using value_type = std::invoke_result_t<std::decay_t<Call>&, engine_type&>;
    // Read and written on the SDK thread only, so it needs no lock. Passing this test means the
    // task is posted ahead of the deletion step.
    if (closing_) {
        return make_failed<value_type>(
            std::make_exception_ptr(parla::async_operation_canceled("issuer shutting down")));
    }
    return async_offload(media_queue_, sdk_queue_,
                         [this, call = std::decay_t<Call>(std::forward<Call>(call))]() mutable {
                             // The engine pointer is followed when the task runs, not when it is
                             // posted, so that engine_ is touched only on the media queue.
                             return call(*engine_);
                         });
}

async_result<engine_type::codecs_data> media::init(parla::audio_sink* sink,
                                                   parla::video_sink_encoded* encoded_sink,
                                                   parla::audio_source* source, bool hmx_conference,
                                                   bool join_flag) {
    // Copies the pointers, not the sinks and the source, which must therefore still exist when the
    // media queue gets to this task.
    return engine_call([=](engine_type& engine) {
        // The engine takes the encoded video sink first.
        return engine.init(encoded_sink, sink, source, hmx_conference, join_flag);
    });
}

async_result<std::string> media::set_remote_description_and_create_answer(
    Description&& description, std::vector<Candidate>&& candidates,
    parla::internal::media_state state, PeerConnectionState peer_state) {
    async_result<void> permitted = permissions_.request_access(state);
    // The guard covers the whole chain, including the wait for permissions. It does the work that
    // closing_ does for the other calls: a negotiation already under way when teardown begins
    // still posts its media task and finds the engine.
    return guard_.protect(std::move(permitted))
        .then([this, description = std::move(description), candidates = std::move(candidates),
               state, peer_state]() mutable {
            // Returning this result makes the chain wait for the answer. Description and
            // candidates are moved along because the caller's objects may be gone by the time the
            // task runs.
            return async_offload(media_queue_, sdk_queue_,
                                 [this, description = std::move(description),
                                  candidates = std::move(candidates), state, peer_state] {
                                     return negotiate(*engine_, description, candidates, state,
                                                      peer_state);
                                 });
        })
        .forward();
}

async_result<void> media::set_mute(bool mute) {
    return engine_call([mute](engine_type& engine) { engine.set_mute(mute); });
}

async_result<void> media::set_output_mute(bool mute) {
    return engine_call([mute](engine_type& engine) { engine.set_output_mute(mute); });
}

async_result<void> media::set_remote_mute(bool mute, std::string&& participant_id) {
    // The id is moved into the task, which outlives this call.
    return engine_call([mute, participant = std::move(participant_id)](engine_type& engine) {
        engine.set_remote_mute(mute, participant);
    });
}

async_result<std::vector<parla::audio_level>> media::get_audio_levels() {
    return engine_call([](engine_type& engine) { return engine.get_audio_levels(); });
}

async_result<parla::internal::telemetry_data> media::get_telemetry_stats(
    std::vector<std::string>&& participant_ids) {
    return engine_call([participants = std::move(participant_ids)](engine_type& engine) {
        return engine.get_telemetry_stats(participants);
    });
}

async_result<std::unique_ptr<parla::internal::hmx_state_dump>> media::create_state_dump() {
    // The dump is created on the media queue, and its ownership passes to whoever receives the
    // result on the SDK thread.
    return engine_call([](engine_type& engine) { return engine.create_state_dump(); });
}

async_result<void> media::set_audio_capture_mode(parla::internal::audio_capture_mode mode) {
    return engine_call([mode](engine_type& engine) { engine.set_audio_capture_mode(mode); });
}

async_result<parla::internal::audio_capture_mode> media::get_audio_capture_mode() const {
    return engine_call([](engine_type& engine) { return engine.get_audio_capture_mode(); });
}

async_result<void> media::set_video_sink(parla::video_sink* sink) {
    return engine_call([sink](engine_type& engine) { engine.set_video_sink(sink); });
}

async_result<void> media::prepare_destruction() {
    // Set before the wait below, which can be long. A set_mute that arrives while a negotiation is
    // still running then fails at once instead of queueing behind the deletion.
    closing_ = true;
    // Closing without cancel lets running negotiations finish. This object must stay alive until
    // the returned result completes, as both steps use its members.
    return guard_.close(false).then([this] {
        // Behind every call already queued, which all still find the engine.
        return async_offload(media_queue_, sdk_queue_, [this] {
            // Moved into a local, so engine_ is already null while the engine's destructor runs at
            // the end of this task, on the media thread.
            const std::unique_ptr<engine_type> deleted = std::move(engine_);
        });
    });
}

}  // namespace nuvik
