/*
 * Reduces the engine's WebRTC statistics texts to the objects and members that the service wants,
 * and adds bit rates. `filter_webrtc_stats` parses each text and gives the array's elements to
 * `filter_element`, which looks up the type in the table, copies the listed members and, for
 * inbound and outbound RTP and candidate pairs, has `add_bitrates` compare the element with the
 * previous sample's array. The only lasting state is the constant tables: the caller keeps
 * `fresh_samples` and passes them back in as the previous samples of the next call.
 */
#include "internal/nuvik/components/telemetry_stats_filter.hpp"

#include <boost/json/value.hpp>

#include <limits>
#include <string_view>
#include <utility>

#include "internal/nuvik/components/json/parse.hpp"

namespace nuvik {

namespace {

// Exact arithmetic for the rates: a byte difference times 8,000,000 fits easily in 128 bits.
__extension__ using int128 = __int128;

constexpr std::string_view inbound_rtp = "inbound-rtp";
constexpr std::string_view outbound_rtp = "outbound-rtp";
constexpr std::string_view candidate_pair = "candidate-pair";

// Pins a value outside the signed 64-bit range to the nearer bound, where a plain cast would
// change it beyond recognition: 2^63 becomes 2^63 − 1.
std::int64_t clamp_to_int64(int128 value) {
    constexpr int128 lowest = std::numeric_limits<std::int64_t>::min();
    constexpr int128 highest = std::numeric_limits<std::int64_t>::max();
    if (value < lowest) {
        return std::numeric_limits<std::int64_t>::min();
    }
    if (value > highest) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(value);
}

/// (difference × 8,000,000 ÷ Δt) ÷ 1024; the divisions of `/` truncate toward zero.
std::int64_t rate(std::int64_t now, std::int64_t then, int128 elapsed) {
    // Widening `now` first makes the subtraction 128 bits wide, as two 64-bit counters can differ
    // by more than 64 bits hold. For 250,000 more bytes in 2,000,000 µs, `bits` is
    // 2,000,000,000,000; the divisions below give 1,000,000 and then 976, cut from 976.56.
    const int128 bits = (static_cast<int128>(now) - then) * 8'000'000;
    // `elapsed` must not be zero, which `compute_bitrates` ensures by returning early.
    return clamp_to_int64(bits / elapsed / 1024);
}

// The result is a view into `object`, valid only while that object lives unchanged. A missing
// member and one that is not a string both give nothing.
std::optional<std::string_view> string_member(const boost::json::object& object,
                                              std::string_view key) {
    if (const boost::json::value* found = object.if_contains(key)) {
        if (const boost::json::string* text = found->if_string()) {
            return std::string_view(text->data(), text->size());
        }
    }
    return std::nullopt;
}

/// Same "type", and "id" present on both with equal values or on neither.
bool same_statistics_object(const boost::json::object& current, std::string_view type,
                            const boost::json::value& previous) {
    const boost::json::object* other = previous.if_object();
    // An empty optional compares unequal to a type, so an earlier element without a string "type"
    // does not match.
    if (other == nullptr || string_member(*other, "type") != type) {
        return false;
    }
    const boost::json::value* id = current.if_contains("id");
    const boost::json::value* other_id = other->if_contains("id");
    if (id == nullptr || other_id == nullptr) {
        // At least one pointer is null here, so they are equal only when both are, that is, when
        // neither object has an "id".
        return id == other_id;
    }
    return *id == *other_id;
}

/// Sets both rates from the last previous element that matches with Δt > 0.
void add_bitrates(boost::json::object& kept, const boost::json::object& current,
                  std::string_view type, const boost::json::array* previous) {
    if (previous == nullptr) {
        return;
    }
    // The scan goes on after a match, so the last one with a positive time step wins. For a
    // current timestamp of 3,000,000 and matches at 1,000,000 and then 2,000,000, the rates that
    // remain cover the last second only.
    for (const boost::json::value& candidate : *previous) {
        if (!same_statistics_object(current, type, candidate)) {
            continue;
        }
        // `get_object` needs an object, and `same_statistics_object` has already turned away
        // anything else.
        if (const std::optional<webrtc_bitrates> rates =
                compute_bitrates(current, candidate.get_object())) {
            // Appended by the first match, overwritten in place by later ones.
            kept["bitrateReceived"] = rates->received;
            kept["bitrateSent"] = rates->sent;
        }
    }
}

/// The kept form of one element, or nothing when the element is dropped.
std::optional<boost::json::object> filter_element(const boost::json::value& element,
                                                  const boost::json::array* previous) {
    const boost::json::object* object = element.if_object();
    if (object == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::string_view> type = string_member(*object, "type");
    if (!type) {
        return std::nullopt;
    }
    const webrtc_stats_filter_table& filter = webrtc_stats_filter();
    // The table's transparent comparison takes the view as it is, without building a string. A
    // type that is not in the table drops the whole element.
    const auto keys = filter.find(*type);
    if (keys == filter.end()) {
        return std::nullopt;
    }
    boost::json::object kept;
    // Walking the element rather than the key set keeps its members in their parsed order, and a
    // listed member that the engine left out is just absent.
    for (const boost::json::key_value_pair& member : *object) {
        const std::string_view name(member.key().data(), member.key().size());
        if (keys->second.count(name) != 0) {
            kept.emplace(member.key(), member.value());
        }
    }
    // The rates come from the unfiltered `*object`, because "timestamp" is in none of the key sets
    // and `kept` therefore lacks it.
    if (*type == inbound_rtp || *type == outbound_rtp || *type == candidate_pair) {
        add_bitrates(kept, *object, *type, previous);
    }
    if (*type == candidate_pair) {
        // Only a pair whose "nominated" is the boolean true is kept. The test reads the filtered
        // copy, so taking "nominated" out of `candidate_pair_keys` would drop every candidate
        // pair.
        const boost::json::value* nominated = kept.if_contains("nominated");
        if (nominated == nullptr || !nominated->is_bool() || !nominated->get_bool()) {
            return std::nullopt;
        }
    }
    return kept;
}

}  // namespace

const webrtc_stats_filter_table& webrtc_stats_filter() {
    using key_set = webrtc_stats_filter_table::mapped_type;
    static const key_set inbound_rtp_keys{"type",
                                          "ssrc",
                                          "mediaType",
                                          "trackId",
                                          "packetsReceived",
                                          "bytesReceived",
                                          "packetsLost",
                                          "jitter",
                                          "framesDecoded",
                                          "keyFramesDecoded",
                                          "totalInterFrameDelay",
                                          "totalSquaredInterFrameDelay",
                                          "framesReceived",
                                          "framesDropped",
                                          "firCount",
                                          "pliCount",
                                          "nackCount",
                                          "decoderImplementation",
                                          "qpSum"};
    static const key_set outbound_rtp_keys{"type",
                                           "ssrc",
                                           "mediaType",
                                           "trackId",
                                           "packetsSent",
                                           "bytesSent",
                                           "retransmittedPacketsSent",
                                           "retransmittedBytesSent",
                                           "contentType",
                                           "nackCount",
                                           "firCount",
                                           "pliCount",
                                           "qualityLimitationReason",
                                           "framesEncoded",
                                           "framesSent",
                                           "keyFramesEncoded",
                                           "totalPacketSendDelay",
                                           "encoderImplementation",
                                           "qpSum"};
    static const key_set remote_inbound_rtp_keys{"type",        "ssrc",   "mediaType",    "localId",
                                                 "packetsLost", "jitter", "roundTripTime"};
    static const key_set stream_keys{"type", "streamIdentifier", "trackIds"};
    // Of the six sets only this one keeps "id". Matching against the previous sample does not
    // depend on that, since it reads unfiltered elements.
    static const key_set track_keys{"type",
                                    "id",
                                    "kind",
                                    "frameWidth",
                                    "frameHeight",
                                    "framesSent",
                                    "jitterBufferDelay",
                                    "jitterBufferEmittedCount",
                                    "audioLevel",
                                    "totalAudioEnergy",
                                    "framesReceived",
                                    "framesDecoded"};
    static const key_set candidate_pair_keys{"type",
                                             "nominated",
                                             "availableOutgoingBitrate",
                                             "availableIncomingBitrate",
                                             "bytesSent",
                                             "bytesReceived",
                                             "totalRoundTripTime",
                                             "currentRoundTripTime",
                                             "requestsReceived",
                                             "requestsSent",
                                             "responsesReceived",
                                             "responsesSent",
                                             "consentRequestsSent"};
    // The map holds copies of the sets above. A new type needs an entry here to be kept at all,
    // and a place in the type test of `filter_element` as well if it is to carry bit rates.
    static const webrtc_stats_filter_table filter{
        {std::string(inbound_rtp), inbound_rtp_keys},
        {std::string(outbound_rtp), outbound_rtp_keys},
        {"remote-inbound-rtp", remote_inbound_rtp_keys},
        {"stream", stream_keys},
        {"track", track_keys},
        {std::string(candidate_pair), candidate_pair_keys},
    };
    return filter;
}

std::int64_t get_int64(const char* key, const boost::json::object& object) {
    if (const boost::json::value* found = object.if_contains(key)) {
        // A number written as 1500.0 is parsed as a double, so it reads as 0 although its value is
        // whole.
        if (const std::int64_t* number = found->if_int64()) {
            return *number;
        }
    }
    return 0;
}

std::optional<webrtc_bitrates> compute_bitrates(const boost::json::object& current,
                                                const boost::json::object& previous) {
    // Widened before the subtraction for the same reason as in `rate`. A missing timestamp reads
    // as 0, so two objects that both lack it are 0 apart and get no rates.
    const int128 elapsed =
        static_cast<int128>(get_int64("timestamp", current)) - get_int64("timestamp", previous);
    if (elapsed <= 0) {
        return std::nullopt;
    }
    // A counter that went down gives a negative rate: from 3,000 to 1,000 bytes in 1,000,000 µs is
    // −16,000 bit/s, written as −15. A counter missing from both objects gives 0, so an element
    // that counts one direction still carries a 0 for the other.
    return webrtc_bitrates{
        rate(get_int64("bytesReceived", current), get_int64("bytesReceived", previous), elapsed),
        rate(get_int64("bytesSent", current), get_int64("bytesSent", previous), elapsed)};
}

filtered_webrtc_stats filter_webrtc_stats(const std::map<std::string, std::string>& stats,
                                          const webrtc_samples& previous_samples) {
    filtered_webrtc_stats result;
    for (const auto& [key, text] : stats) {
        // A throw here discards `result` along with the texts already filtered, so no partial
        // sample gets out.
        boost::json::value parsed = json_parse(text);
        boost::json::array* elements = parsed.if_array();
        if (elements == nullptr) {
            continue;
        }
        // An array is compared only with the last one under the same key. A key without an earlier
        // array has no baseline, and its elements go out without bit rates.
        const auto previous = previous_samples.find(key);
        const boost::json::array* previous_elements =
            previous == previous_samples.end() ? nullptr : &previous->second;
        boost::json::array kept;
        kept.reserve(elements->size());
        // The elements are only read here, as the whole array has to reach `fresh_samples` intact
        // after the loop.
        for (const boost::json::value& element : *elements) {
            if (std::optional<boost::json::object> object =
                    filter_element(element, previous_elements)) {
                kept.emplace_back(std::move(*object));
            }
        }
        result.metrics.insert_or_assign(key, boost::json::value(std::move(kept)));
        // The parsed array itself becomes the next comparison's previous sample.
        result.fresh_samples.insert_or_assign(key, std::move(*elements));
    }
    return result;
}

}  // namespace nuvik
