#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/media/system_permissions.hpp"
#include "zarvo/parla/audio_level.hpp"
#include "zarvo/parla/media_engine.hpp"

namespace nuvik {

// The service's records of a negotiation, defined with the REST messages.
struct Candidate;
struct Description;
enum class PeerConnectionState : int;

/// One conference's handle on its own engine instance: initialisation with the application's
/// sinks and source, the answer to the service's offer, and the in-call calls. The media
/// factory builds it once the join's permissions are granted; the conference owns it through
/// `async_destructible_ptr`.
///
/// Called on the SDK thread, where every result completes; every engine call runs on the media
/// queue, one at a time in posting order, and reads the engine when it runs.
///
/// Once `prepare_destruction` has been called, `init` and the in-call operations fail at once
/// with `async_operation_canceled` "issuer shutting down" and post nothing, since their task
/// would run after the engine is gone. Calls made before still reach the engine.
class media : public async_destructible<media> {
public:
    using engine_type = zarvo::parla::internal::media_engine;

    /// Takes the engine instance and the listener it was created with. Only the media factory
    /// builds one.
    media(task_queue& sdk_queue, task_queue& media_queue, system_permissions& permissions,
          std::unique_ptr<engine_type> engine, std::unique_ptr<engine_type::listener> listener);
    /// Deletes an engine instance still there (on this thread), then the listener.
    ~media();

    media(const media&) = delete;
    media& operator=(const media&) = delete;

    /// Connects the application's sinks and source; gives what the engine settled on.
    async_result<engine_type::codecs_data> init(zarvo::parla::audio_sink* sink,
                                                zarvo::parla::video_sink_encoded* encoded_sink,
                                                zarvo::parla::audio_source* source,
                                                bool hmx_conference, bool join_flag);

    /// Asks for the permissions of `state`, then applies `description` and `candidates` and
    /// gives the answer's SDP text. Fails with the permission error, with "issuer shutting
    /// down" when the teardown began before the call, or with the failing step's
    /// `media_engine_exception`; no engine call follows a failing step. Counts as work in
    /// flight for `prepare_destruction` until its outcome has been delivered.
    async_result<std::string> set_remote_description_and_create_answer(
        Description&& description, std::vector<Candidate>&& candidates,
        zarvo::parla::internal::media_state state, PeerConnectionState peer_state);

    async_result<void> set_mute(bool mute);
    async_result<void> set_output_mute(bool mute);
    async_result<void> set_remote_mute(bool mute, std::string&& participant_id);
    async_result<std::vector<zarvo::parla::audio_level>> get_audio_levels();
    async_result<zarvo::parla::internal::telemetry_data> get_telemetry_stats(
        std::vector<std::string>&& participant_ids);
    async_result<std::unique_ptr<zarvo::parla::internal::hmx_state_dump>> create_state_dump();
    async_result<void> set_audio_capture_mode(zarvo::parla::internal::audio_capture_mode mode);
    async_result<zarvo::parla::internal::audio_capture_mode> get_audio_capture_mode() const;
    async_result<void> set_video_sink(zarvo::parla::video_sink* sink);

    /// Waits for the negotiations in flight, then deletes the engine instance on the media
    /// queue, behind every call already queued; completes on the SDK thread after that.
    async_result<void> prepare_destruction();

private:
    /// Posts `call(engine)` to the media queue, or fails at once once the teardown began.
    template <class Call>
    auto engine_call(Call&& call) const;

    task_queue& sdk_queue_;
    task_queue& media_queue_;
    system_permissions& permissions_;
    // Declared before the engine, which holds a reference to it, so that it goes after.
    std::unique_ptr<engine_type::listener> listener_;
    // Set until the deletion step; read and cleared on the media queue, except in the
    // destructor.
    std::unique_ptr<engine_type> engine_;
    async_guard guard_;
    bool closing_ = false;  // `prepare_destruction` has been called
};

}  // namespace nuvik
