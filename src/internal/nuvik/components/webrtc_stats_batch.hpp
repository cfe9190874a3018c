#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/components/telemetry_stats_sample.hpp"
#include "internal/nuvik/rest/messages/telemetry_requests.hpp"

// The turning of a conference's cached statistics samples into the upload of one batch.

namespace nuvik {

/// One sample waiting in a conference's cache, with the wall-clock time of its arrival.
struct cached_webrtc_sample {
    /// Stamped now: milliseconds since the Unix epoch from the system clock.
    explicit cached_webrtc_sample(webrtc_stats_sample&& sample);
    cached_webrtc_sample(std::int64_t timestamp_ms, webrtc_stats_sample&& sample) noexcept;

    std::int64_t timestamp_ms;
    webrtc_stats_sample data;
};

/// The upload body: the decimal text of each sample's millisecond to its record.
using webrtc_batch = std::unordered_map<std::string, telemetry_api::WebrtcStats>;

/// The record of one sample, its arrays moved in. Alarm kinds 0 to 4 set "noiseLevel",
/// "micClipping", "networkUplink", "networkDownlink" and "unknown", a later pair of a kind
/// winning; other kinds are ignored. A device entry is kept only when its group id is set, and
/// "devices" only when one entry is.
telemetry_api::WebrtcStats make_webrtc_stats(const std::string& conference_id,
                                             const std::string& user_id, std::int64_t timestamp_ms,
                                             webrtc_stats_sample&& sample);

/// The batch of `samples`, taken in order of arrival: of several samples in one millisecond
/// only the first is kept. No samples give an empty batch, which is sent as null.
webrtc_batch make_webrtc_batch(const std::string& conference_id, const std::string& user_id,
                               std::vector<cached_webrtc_sample>&& samples);

}  // namespace nuvik
