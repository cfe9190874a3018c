#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sdp.hpp"
#include "zarvo/parla/media_engine_data.hpp"

namespace parla_media {

/// What one statistics sample is made of.
struct sample_source {
    std::string session_id;  ///< empty without a peer connection
    std::chrono::microseconds timestamp{0};
    /// How long the peer connection has carried media; the byte counters grow with it.
    std::chrono::milliseconds connected_for{0};
    bool sends_audio = false;
    bool sends_video = false;
    std::uint32_t audio_ssrc = 0;
    std::uint32_t video_ssrc = 0;
    std::vector<sdp::remote_track> remote_tracks;
    bool hmx_conference = false;
    struct zarvo::parla::internal::telemetry_data::devices devices;
};

/// One sample: a report per requested participant with the inbound statistics of the tracks
/// it sends (an empty array when it sends none), and, with a peer connection, a report under
/// its session id with the outbound statistics and the nominated candidate pair.
zarvo::parla::internal::telemetry_data make_sample(const sample_source& source,
                                                   const std::vector<std::string>& participants);

}  // namespace parla_media
