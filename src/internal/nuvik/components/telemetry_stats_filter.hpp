#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "internal/nuvik/components/telemetry_stats_sample.hpp"

// The per-sample work of the statistics factory: parse the engine's statistics texts, keep the
// types and members that the service wants, and add the bit rates against the previous sample.
// Pure functions, callable from any thread.

namespace nuvik {

/// Statistics key to the complete, unfiltered array of the most recent sample.
using webrtc_samples = std::unordered_map<std::string, boost::json::array>;

/// Statistics type (the value of "type") to the members kept for it; names compare exactly.
using webrtc_stats_filter_table =
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

/// The six statistics types and their member sets, built on the first call and never changed.
const webrtc_stats_filter_table& webrtc_stats_filter();

/// The member `key` of `object` when it is a signed 64-bit JSON integer; 0 in every other case
/// (missing, another kind, or an integer parsed as unsigned because it exceeds the signed range).
std::int64_t get_int64(const char* key, const boost::json::object& object);

/// "bitrateReceived" and "bitrateSent", in units of 1024 bit/s.
struct webrtc_bitrates {
    std::int64_t received = 0;
    std::int64_t sent = 0;
};

/// The bit rates of `current` over the time since `previous` (both unfiltered statistics
/// objects whose "timestamp" counts microseconds): ((bytes now − bytes then) × 8,000,000 ÷ Δt)
/// ÷ 1024, each division truncating toward zero. Nothing when Δt ≤ 0. The engine's counters may
/// lie anywhere in the 64-bit range, so the arithmetic is exact and a rate beyond it is written
/// as the nearest 64-bit bound.
std::optional<webrtc_bitrates> compute_bitrates(const boost::json::object& current,
                                                const boost::json::object& previous);

/// What one sample's statistics texts become.
struct filtered_webrtc_stats {
    /// Key to the kept objects, for every key whose text is an array (even an empty one).
    webrtc_metrics metrics;
    /// Key to the whole parsed array, every element included: the next sample's previous
    /// samples. Keys whose text is not an array are absent, so they are forgotten.
    webrtc_samples fresh_samples;
};

/// Filters the engine's statistics texts, in key order, against the previous samples. Throws
/// `zarvo::parla::json_exception` "JSON parse failed" when a text is not JSON: the whole sample
/// fails, and the caller keeps its previous samples.
filtered_webrtc_stats filter_webrtc_stats(const std::map<std::string, std::string>& stats,
                                          const webrtc_samples& previous_samples);

}  // namespace nuvik
