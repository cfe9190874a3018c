/*
 * Checks how cached statistics samples become the body of one telemetry upload. The table test
 * scripts samples as numbers and JSON text, turns them into a cache, batches that cache and lets
 * the telemetry API build the request, whose target and body are compared with the expected text.
 * Two further tests look at single steps of that path: that a sample's contents reach its record
 * when the cache is moved in, and that a sample cached without a time gets the current one. The
 * helpers share no mutable state, so the cases do not depend on their order.
 */
#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/components/json/parse.hpp"
#include "internal/nuvik/components/webrtc_stats_batch.hpp"
#include "rest/rest_test_support.hpp"

namespace {

using alarm = zarvo::parla::internal::telemetry_data::alarm;
using devices = struct zarvo::parla::internal::telemetry_data::devices;
using nuvik::json_parse;
using parla_test::same_json_in_order;

/// A sample as the statistics factory delivers it.
struct scripted_sample {
    // Serves twice in the upload: as decimal text it names the record, and it is repeated as the
    // record's `timestamp`. Negative values are accepted, so -6 gives the member "-6".
    std::int64_t timestamp_ms = 0;
    std::map<std::string, std::string> metrics;  ///< key to an array text
    std::optional<std::string> hmx;              ///< the parsed value's text, when there is one
    // Pairs of kind and value. Their order matters when a kind repeats: {2, -3} followed by {2, 0}
    // gives `networkUplink` 0, and that zero is still written.
    std::vector<alarm> alarms;
    // Three pairs of group id and label, for audio input, audio output and video input in that
    // order. A pair with an empty group id is dropped even when it has a label.
    devices in_use;
};

struct batch_case {
    const char* name;
    std::vector<scripted_sample> samples;
    /// Member name to its record's text, whose members must stand in this order; or "null".
    std::string body;
};

// Keeps the script's order, which matters because of two samples with equal timestamps the first
// is the one sent. The timestamp is passed explicitly, so the clock plays no part in the expected
// bodies.
std::vector<nuvik::cached_webrtc_sample> cache_of(const std::vector<scripted_sample>& samples) {
    std::vector<nuvik::cached_webrtc_sample> cache;
    for (const scripted_sample& s : samples) {
        nuvik::webrtc_stats_sample sample;
        for (const auto& [key, text] : s.metrics) {
            sample.metrics.emplace(key, json_parse(text));
        }
        // An absent text leaves `hmx_stats` as constructed, while the text "null" stores a parsed
        // JSON null. The table expects no `hmxStats` member in either case.
        if (s.hmx) {
            sample.hmx_stats = json_parse(*s.hmx);
        }
        sample.engine_data.alarms = s.alarms;
        sample.engine_data.devices = s.in_use;
        cache.emplace_back(s.timestamp_ms, std::move(sample));
    }
    return cache;
}

/// The body's samples come in no particular order; each record's members do.
testing::AssertionResult body_matches(const std::string& expected, const std::string& actual) {
    const boost::json::value want = json_parse(expected);
    const boost::json::value got = json_parse(actual);
    // Must come before `as_object`, which throws on a null. An expected "null" matches only an
    // actual null, and a null body where records are expected is a failure.
    if (want.is_null() || got.is_null()) {
        return want == got ? testing::AssertionSuccess()
                           : testing::AssertionFailure() << "actual " << actual;
    }
    const boost::json::object& wanted = want.as_object();
    const boost::json::object* received = got.if_object();
    // Keys within an object are unique, so equal sizes together with finding each wanted key below
    // prove that there is no extra record.
    if (received == nullptr || received->size() != wanted.size()) {
        return testing::AssertionFailure() << "actual " << actual;
    }
    for (const auto& member : wanted) {
        const boost::json::value* record = received->if_contains(member.key());
        if (record == nullptr || !same_json_in_order(member.value(), *record)) {
            return testing::AssertionFailure()
                   << "member " << member.key() << " expected "
                   << boost::json::serialize(member.value()) << "\n  actual " << actual;
        }
    }
    return testing::AssertionSuccess();
}

/// Every record ends the same way.
std::string tail(std::int64_t timestamp) {
    // Starts without a comma and closes the record but not the body, so the text before it must
    // end in a comma and the caller adds the outer brace. Several records are joined as in
    // `tail(7) + ",\"8\":{..." + tail(8) + "}"`.
    return R"("timestamp":)" + std::to_string(timestamp) +
           R"(,"userId":"u1","conferenceId":"c1","version":"1.1","type":"webrtc"})";
}

const std::vector<batch_case>& batch_cases() {
    constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
    // Built on the first call, and the returned reference stays valid afterwards. In the alarm
    // cases the fields stand in the reverse order of their kinds: kind 4 is `unknown` and comes
    // first, kind 0 is `noiseLevel` and comes last.
    static const std::vector<batch_case> cases{
        {"no samples give null", {}, "null"},
        {"a bare sample: empty alarms, no metrics, devices or hmx",
         {{1600000000000}},
         R"({"1600000000000":{"ragAlarms":{},)" + tail(1600000000000) + "}"},
        {"alarm kinds 0 to 4 fill the five fields",
         {{7, {}, {}, {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}}}},
         R"({"7":{"ragAlarms":{"unknown":14,"networkDownlink":13,"networkUplink":12,
                  "micClipping":11,"noiseLevel":10},)" +
             tail(7) + "}"},
        {"other kinds, negative ones too, are ignored; a later pair of a kind wins",
         {{7, {}, {}, {{5, 1}, {-1, 2}, {2, -3}, {int32_min, 4}, {2, 0}, {-4, 5}, {99, 6}}}},
         R"({"7":{"ragAlarms":{"networkUplink":0},)" + tail(7) + "}"},
        {"a device entry needs its group id; a label may be empty",
         {{7, {}, {}, {}, {"", "Built-in microphone", "out-1", "Speakers", "cam-1", ""}}},
         R"({"7":{"devices":{"videoInput":{"label":"","groupId":"cam-1"},
                             "audioOutput":{"label":"Speakers","groupId":"out-1"}},
                  "ragAlarms":{},)" +
             tail(7) + "}"},
        {"only an audio input",
         {{7, {}, {}, {}, {"in-1", "Microphone", "", "", "", ""}}},
         R"({"7":{"devices":{"audioInput":{"label":"Microphone","groupId":"in-1"}},
                  "ragAlarms":{},)" +
             tail(7) + "}"},
        {"all group ids empty: no devices, whatever the labels",
         {{7, {}, {}, {}, {"", "Microphone", "", "Speakers", "", "Camera"}}},
         R"({"7":{"ragAlarms":{},)" + tail(7) + "}"},
        {"hmx statistics go first, as they came",
         {{7, {}, std::string(R"({"rtt":12,"codec":"hmx"})")}},
         R"({"7":{"hmxStats":{"rtt":12,"codec":"hmx"},"ragAlarms":{},)" + tail(7) + "}"},
        {"hmx statistics of another kind",
         {{7, {}, std::string("[1]")}},
         R"({"7":{"hmxStats":[1],"ragAlarms":{},)" + tail(7) + "}"},
        {"hmx statistics that are JSON null are left out",
         {{7, {}, std::string("null")}},
         R"({"7":{"ragAlarms":{},)" + tail(7) + "}"},
        {"metrics, an empty array among them",
         {{7, {{"RTCInboundRTPAudioStream_1", R"([{"type":"inbound-rtp","ssrc":1}])"}}},
          {8, {{"RTCTransport", "[]"}}}},
         R"({"7":{"ragAlarms":{},"metrics":{"RTCInboundRTPAudioStream_1":
                                               [{"type":"inbound-rtp","ssrc":1}]},)" +
             tail(7) + R"(,"8":{"ragAlarms":{},"metrics":{"RTCTransport":[]},)" + tail(8) + "}"},
        {"of two samples in one millisecond only the first is sent",
         {{5, {}, {}, {{0, 1}}}, {5, {}, {}, {{0, 2}}}, {-6, {}, {}, {{0, 3}}}},
         R"({"5":{"ragAlarms":{"noiseLevel":1},)" + tail(5) +
             R"(,"-6":{"ragAlarms":{"noiseLevel":3},)" + tail(-6) + "}"},
    };
    return cases;
}

TEST(WebrtcStatsBatch, UploadMapTable) {
    for (const batch_case& c : batch_cases()) {
        SCOPED_TRACE(c.name);
        // The two calls take the ids in opposite orders: conference then user here, user then
        // conference below. A swap would still compile, but the distinct "c1" and "u1" make it
        // show in the target or in the record's tail.
        const nuvik::webrtc_batch batch = nuvik::make_webrtc_batch("c1", "u1", cache_of(c.samples));
        const nuvik::request upload =
            parla_test::builder_chain().telemetry.webrtc("u1", "c1", batch);
        EXPECT_EQ(upload.target, "/v1/telemetry/metrics/webrtc/conferences/c1/users/u1");
        EXPECT_TRUE(body_matches(c.body, upload.body));
    }
}

TEST(WebrtcStatsBatch, SamplesAreMovedIntoTheRecords) {
    std::vector<nuvik::cached_webrtc_sample> cache =
        cache_of({{3, {{"k", R"([{"type":"stream"}])"}}, std::string(R"({"a":1})")}});
    // The cache is not read after this move, as its contents are then unspecified. `record` refers
    // into `batch`, so the batch has to outlive it.
    const nuvik::webrtc_batch batch = nuvik::make_webrtc_batch("c1", "u1", std::move(cache));
    const nuvik::telemetry_api::WebrtcStats& record = batch.at("3");
    EXPECT_EQ(record.metrics.at("k").get().as_array().size(), 1U);
    EXPECT_EQ(static_cast<std::int64_t>(record.timestamp), 3);
}

TEST(WebrtcStatsBatch, ACachedSampleIsStampedWithTheSystemClock) {
    const auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Both bounds are cut to whole milliseconds and the checks include equality, because all three
    // readings may fall in the same millisecond.
    const std::int64_t before = now_ms();
    const nuvik::cached_webrtc_sample cached{nuvik::webrtc_stats_sample{}};
    const std::int64_t after = now_ms();
    EXPECT_GE(cached.timestamp_ms, before);
    EXPECT_LE(cached.timestamp_ms, after);
}

}  // namespace
