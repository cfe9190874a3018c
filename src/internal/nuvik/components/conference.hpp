#pragma once

#include <string>

#include "internal/async/async_destructible.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/media_engine_records.hpp"

namespace nuvik {

/// One conference of the session. For now only its two-phase teardown exists: nothing creates
/// a conference yet, and the join and leave machinery comes with the conference engine.
class conference : public async_destructible<conference> {
public:
    conference() = default;
    conference(const conference&) = delete;
    conference& operator=(const conference&) = delete;

    /// The first phase of the teardown; completes at once while the conference holds no media
    /// and no calls in flight.
    async_result<void> prepare_destruction();

    // The in-call media controls that the public audio and video services call on the joined
    // conference. Until the conference engine builds them, each fails with
    // `zarvo::parla::conference_exception` "conference::<operation> is not available yet".
    async_result<void> start_audio();
    async_result<void> stop_audio();
    async_result<void> start_video();
    async_result<void> stop_video();
    async_result<void> set_remote_audio(const std::string& participant_id, bool start);
    async_result<void> set_video_sink(zarvo::parla::video_sink* sink);
    async_result<void> set_audio_capture_mode(zarvo::parla::internal::audio_capture_mode mode);
};

}  // namespace nuvik
