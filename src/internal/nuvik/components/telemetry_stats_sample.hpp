#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <unordered_map>

#include "internal/nuvik/rest/json/moveable_helper.hpp"
#include "zarvo/parla/media_engine_data.hpp"

namespace nuvik {

/// Statistics key to the filtered JSON array kept for it (possibly empty). The arrays are moved
/// into the upload body when it is written.
using webrtc_metrics = std::unordered_map<std::string, moveable_helper<boost::json::value>>;

/// One filtered statistics sample of a conference, as the statistics factory delivers it and
/// the upload reads it. Moved member by member, never copied: the arrays can be large.
struct webrtc_stats_sample {
    webrtc_stats_sample() = default;
    webrtc_stats_sample(webrtc_stats_sample&&) noexcept = default;
    webrtc_stats_sample& operator=(webrtc_stats_sample&&) noexcept = default;
    webrtc_stats_sample(const webrtc_stats_sample&) = delete;
    webrtc_stats_sample& operator=(const webrtc_stats_sample&) = delete;
    ~webrtc_stats_sample() = default;

    webrtc_metrics metrics;
    /// The parsed HMX statistics; empty when the engine gave no text.
    std::optional<boost::json::value> hmx_stats;
    /// The engine's record with its `stats` and `hmx_stats` emptied: only `alarms` and `devices`
    /// still carry anything.
    zarvo::parla::internal::telemetry_data engine_data;
};

}  // namespace nuvik
