/*
 * Checks how WebRTC statistics are reduced to known types and members, how bit rates are computed
 * against a previous sample, and how counters are read as signed integers. The main test walks a
 * table: a row's previous texts are parsed into samples, while its current texts go to the filter
 * as plain strings. Both halves of the result are then compared, the kept arrays with hand-written
 * text and the fresh samples with the unfiltered input. Two smaller tests pin the set sizes of the
 * filter table and the value 0 that the integer reader gives for other JSON kinds.
 */
#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/nuvik/components/json/parse.hpp"
#include "internal/nuvik/components/telemetry_stats_filter.hpp"
#include "rest/rest_test_support.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using nuvik::filter_webrtc_stats;
using nuvik::json_parse;
using parla_test::same_json_in_order;

// Rows are filled by position inside braces, so the order of the fields is part of the table's
// format. A new field belongs at the end with a default, as `fails` does: just the two failing
// rows write it out.
struct filter_case {
    // Attached to failures through SCOPED_TRACE, which tells the rows apart although they share
    // one test body.
    const char* name;
    /// The engine's statistics texts.
    std::map<std::string, std::string> stats;
    /// The previous samples, each an array text.
    std::map<std::string, std::string> previous;
    /// Key to the kept array text; every key of the metrics, and only those.
    std::map<std::string, std::string> metrics;
    /// Whether the whole sample fails as not JSON.
    bool fails = false;
};

// Builds the already parsed form in which the filter takes its previous samples. `as_array` throws
// for a value of another kind, so a `previous` text in the table has to be a JSON array. Texts
// such as {} or null belong in `stats`, which the filter parses itself.
nuvik::webrtc_samples parse_samples(const std::map<std::string, std::string>& texts) {
    nuvik::webrtc_samples samples;
    for (const auto& [key, text] : texts) {
        samples.emplace(key, json_parse(text).as_array());
    }
    return samples;
}

/// One element of every type holding each of the type's members, and two members no set keeps
/// ("timestamp" and "extra"; "id" too, except for "track").
std::string every_member_of_every_type() {
    // The candidate pair is nominated here because the filter would otherwise drop the whole
    // element and leave its members untested. The fractions are 0.5, which binary floating point
    // holds exactly, so the comparison does not depend on rounding. The row that uses this text
    // has no previous sample, so the timestamps lead to no rates.
    return R"([
      {"type":"inbound-rtp","id":"i","timestamp":1,"extra":1,"ssrc":1,"mediaType":"audio",
       "trackId":"t","packetsReceived":1,"bytesReceived":1,"packetsLost":1,"jitter":0.5,
       "framesDecoded":1,"keyFramesDecoded":1,"totalInterFrameDelay":0.5,
       "totalSquaredInterFrameDelay":0.5,"framesReceived":1,"framesDropped":1,"firCount":1,
       "pliCount":1,"nackCount":1,"decoderImplementation":"d","qpSum":1},
      {"type":"outbound-rtp","id":"o","timestamp":1,"extra":1,"ssrc":1,"mediaType":"video",
       "trackId":"t","packetsSent":1,"bytesSent":1,"retransmittedPacketsSent":1,
       "retransmittedBytesSent":1,"contentType":"c","nackCount":1,"firCount":1,"pliCount":1,
       "qualityLimitationReason":"none","framesEncoded":1,"framesSent":1,"keyFramesEncoded":1,
       "totalPacketSendDelay":0.5,"encoderImplementation":"e","qpSum":1},
      {"type":"remote-inbound-rtp","id":"r","timestamp":1,"extra":1,"ssrc":1,"mediaType":"audio",
       "localId":"l","packetsLost":1,"jitter":0.5,"roundTripTime":0.5},
      {"type":"stream","id":"s","timestamp":1,"extra":1,"streamIdentifier":"s","trackIds":["t"]},
      {"type":"track","id":"t","timestamp":1,"extra":1,"kind":"audio","frameWidth":1,
       "frameHeight":1,"framesSent":1,"jitterBufferDelay":0.5,"jitterBufferEmittedCount":1,
       "audioLevel":0.5,"totalAudioEnergy":0.5,"framesReceived":1,"framesDecoded":1},
      {"type":"candidate-pair","id":"c","timestamp":1,"extra":1,"nominated":true,
       "availableOutgoingBitrate":1,"availableIncomingBitrate":1,"bytesSent":1,
       "bytesReceived":1,"totalRoundTripTime":0.5,"currentRoundTripTime":0.5,
       "requestsReceived":1,"requestsSent":1,"responsesReceived":1,"responsesSent":1,
       "consentRequestsSent":1}])";
}

// The text above after filtering: the same elements in the same order, with "id" left on the track
// alone. A member added to one of the filter's sets has to be added to both texts. The row cannot
// notice a member that its input lacks; then only the set sizes checked further down would differ.
std::string every_member_kept() {
    return R"([
      {"type":"inbound-rtp","ssrc":1,"mediaType":"audio",
       "trackId":"t","packetsReceived":1,"bytesReceived":1,"packetsLost":1,"jitter":0.5,
       "framesDecoded":1,"keyFramesDecoded":1,"totalInterFrameDelay":0.5,
       "totalSquaredInterFrameDelay":0.5,"framesReceived":1,"framesDropped":1,"firCount":1,
       "pliCount":1,"nackCount":1,"decoderImplementation":"d","qpSum":1},
      {"type":"outbound-rtp","ssrc":1,"mediaType":"video",
       "trackId":"t","packetsSent":1,"bytesSent":1,"retransmittedPacketsSent":1,
       "retransmittedBytesSent":1,"contentType":"c","nackCount":1,"firCount":1,"pliCount":1,
       "qualityLimitationReason":"none","framesEncoded":1,"framesSent":1,"keyFramesEncoded":1,
       "totalPacketSendDelay":0.5,"encoderImplementation":"e","qpSum":1},
      {"type":"remote-inbound-rtp","ssrc":1,"mediaType":"audio",
       "localId":"l","packetsLost":1,"jitter":0.5,"roundTripTime":0.5},
      {"type":"stream","streamIdentifier":"s","trackIds":["t"]},
      {"type":"track","id":"t","kind":"audio","frameWidth":1,
       "frameHeight":1,"framesSent":1,"jitterBufferDelay":0.5,"jitterBufferEmittedCount":1,
       "audioLevel":0.5,"totalAudioEnergy":0.5,"framesReceived":1,"framesDecoded":1},
      {"type":"candidate-pair","nominated":true,
       "availableOutgoingBitrate":1,"availableIncomingBitrate":1,"bytesSent":1,
       "bytesReceived":1,"totalRoundTripTime":0.5,"currentRoundTripTime":0.5,
       "requestsReceived":1,"requestsSent":1,"responsesReceived":1,"responsesSent":1,
       "consentRequestsSent":1}])";
}

/// The rates below are worked out by hand: (Δbytes × 8,000,000 ÷ Δt) ÷ 1024, truncated toward
/// zero, Δt in microseconds.
const std::vector<filter_case>& filter_cases() {
    // Two rows traced. Over one second the interval is 2000000 - 1000000 = 1000000, so 128000
    // bytes give 1024000 bits per second, and ÷ 1024 that is 1000. With the falling counter, 4 - 5
    // = -1 byte over 3 microseconds gives -8000000 ÷ 3 ÷ 1024, about -2604.2, written as -2604
    // where rounding down would give -2605. In that row the text "9" counts as 0 against -1024
    // before, so the difference is 1024 and the rate 2666666.
    static const std::vector<filter_case> cases{
        {"every type keeps exactly its members, first sample without rates",
         {{"k", every_member_of_every_type()}},
         {},
         {{"k", every_member_kept()}}},
        {"elements that are not statistics objects of a known type are dropped",
         {{"k", R"([1,"inbound-rtp",null,[],{},{"type":5},{"type":null},{"ssrc":1},
                    {"type":"codec","id":"x"},{"type":"local-candidate"},
                    {"type":"stream"}])"}},
         {},
         {{"k", R"([{"type":"stream"}])"}}},
        {"types and member names compare with their letter case",
         {{"k", R"([{"type":"Inbound-RTP","ssrc":1},{"type":"STREAM"},
                    {"type":"inbound-rtp","SSRC":1,"Ssrc":2,"ssrc":3,"Type":"x"}])"}},
         {},
         {{"k", R"([{"type":"inbound-rtp","ssrc":3}])"}}},
        {"kept members follow the element's own order",
         {{"k", R"([{"jitter":2,"ssrc":1,"extra":0,"type":"remote-inbound-rtp","localId":"l"}])"}},
         {},
         {{"k", R"([{"jitter":2,"ssrc":1,"type":"remote-inbound-rtp","localId":"l"}])"}}},
        {"a candidate pair stays only when nominated is the boolean true",
         {{"k", R"([{"type":"candidate-pair","nominated":false,"bytesSent":1},
                    {"type":"candidate-pair","bytesSent":2},
                    {"type":"candidate-pair","nominated":"true","bytesSent":3},
                    {"type":"candidate-pair","nominated":1,"bytesSent":4},
                    {"type":"candidate-pair","nominated":null,"bytesSent":5},
                    {"type":"candidate-pair","Nominated":true,"bytesSent":6},
                    {"bytesSent":7,"type":"candidate-pair","nominated":true}])"}},
         {},
         {{"k", R"([{"bytesSent":7,"type":"candidate-pair","nominated":true}])"}}},
        {"rates of inbound, outbound and candidate pair over one second",
         {{"k", R"([{"type":"inbound-rtp","id":"a","timestamp":2000000,"bytesReceived":128000},
                    {"type":"outbound-rtp","id":"b","timestamp":2000000,"bytesSent":256000},
                    {"type":"candidate-pair","id":"c","nominated":true,"timestamp":2000000,
                     "bytesReceived":64000,"bytesSent":32000}])"}},
         {{"k", R"([{"type":"inbound-rtp","id":"a","timestamp":1000000,"bytesReceived":0},
                    {"type":"outbound-rtp","id":"b","timestamp":1000000,"bytesSent":0},
                    {"type":"candidate-pair","id":"c","timestamp":1000000,
                     "bytesReceived":0,"bytesSent":0}])"}},
         {{"k", R"([{"type":"inbound-rtp","bytesReceived":128000,"bitrateReceived":1000,
                     "bitrateSent":0},
                    {"type":"outbound-rtp","bytesSent":256000,"bitrateReceived":0,
                     "bitrateSent":2000},
                    {"type":"candidate-pair","nominated":true,"bytesReceived":64000,
                     "bytesSent":32000,"bitrateReceived":500,"bitrateSent":250}])"}}},
        {"other types get no rates, even with a matching previous element",
         {{"k", R"([{"type":"track","id":"t","timestamp":2,"framesSent":9},
                    {"type":"remote-inbound-rtp","timestamp":2,"bytesReceived":9}])"}},
         {{"k", R"([{"type":"track","id":"t","timestamp":1},
                    {"type":"remote-inbound-rtp","timestamp":1}])"}},
         {{"k", R"([{"type":"track","id":"t","framesSent":9},{"type":"remote-inbound-rtp"}])"}}},
        {"ids match on equal values, or when both are missing",
         {{"k", R"([{"type":"inbound-rtp","id":"a","timestamp":2000000,"bytesReceived":1024},
                    {"type":"inbound-rtp","id":"z","timestamp":2000000,"bytesReceived":1024},
                    {"type":"inbound-rtp","timestamp":2000000,"bytesReceived":3072},
                    {"type":"outbound-rtp","id":1,"timestamp":2000000,"bytesSent":1024},
                    {"type":"outbound-rtp","id":{"n":[1]},"timestamp":2000000,
                     "bytesSent":2048}])"}},
         {{"k", R"([{"type":"inbound-rtp","id":"b","timestamp":1000000,"bytesReceived":0},
                    {"type":"inbound-rtp","id":"a","timestamp":1000000,"bytesReceived":0},
                    {"type":"outbound-rtp","id":"a","timestamp":1000000,"bytesReceived":0},
                    {"type":"inbound-rtp","timestamp":1000000,"bytesReceived":0},
                    {"type":"outbound-rtp","id":"1","timestamp":1000000,"bytesSent":0},
                    {"type":"outbound-rtp","id":{"n":[1]},"timestamp":1000000,
                     "bytesSent":0}])"}},
         {{"k", R"([{"type":"inbound-rtp","bytesReceived":1024,"bitrateReceived":8,
                     "bitrateSent":0},
                    {"type":"inbound-rtp","bytesReceived":1024},
                    {"type":"inbound-rtp","bytesReceived":3072,"bitrateReceived":24,
                     "bitrateSent":0},
                    {"type":"outbound-rtp","bytesSent":1024},
                    {"type":"outbound-rtp","bytesSent":2048,"bitrateReceived":0,
                     "bitrateSent":16}])"}}},
        {"of several matches the last one with a positive interval decides",
         {{"k", R"([{"type":"inbound-rtp","timestamp":3000000,"bytesReceived":4096},
                    {"type":"outbound-rtp","timestamp":3000000,"bytesSent":4096}])"}},
         {{"k", R"([{"type":"inbound-rtp","timestamp":1000000,"bytesReceived":0},
                    {"type":"inbound-rtp","timestamp":2000000,"bytesReceived":3072},
                    {"type":"outbound-rtp","timestamp":2000000,"bytesSent":0},
                    {"type":"outbound-rtp","timestamp":3000000,"bytesSent":1024},
                    {"type":"outbound-rtp","timestamp":4000000,"bytesSent":1024}])"}},
         {{"k", R"([{"type":"inbound-rtp","bytesReceived":4096,"bitrateReceived":8,
                     "bitrateSent":0},
                    {"type":"outbound-rtp","bytesSent":4096,"bitrateReceived":0,
                     "bitrateSent":32}])"}}},
        {"an unchanged or earlier timestamp gives no rates",
         {{"k", R"([{"type":"inbound-rtp","id":"same","timestamp":5,"bytesReceived":9},
                    {"type":"inbound-rtp","id":"back","timestamp":5,"bytesReceived":9}])"}},
         {{"k", R"([{"type":"inbound-rtp","id":"same","timestamp":5,"bytesReceived":0},
                    {"type":"inbound-rtp","id":"back","timestamp":6,"bytesReceived":0}])"}},
         {{"k", R"([{"type":"inbound-rtp","bytesReceived":9},
                    {"type":"inbound-rtp","bytesReceived":9}])"}}},
        {"floating-point timestamps read as 0, so no rates",
         {{"k", R"([{"type":"inbound-rtp","timestamp":2000000.0,"bytesReceived":9}])"}},
         {{"k", R"([{"type":"inbound-rtp","timestamp":1000000.5,"bytesReceived":0}])"}},
         {{"k", R"([{"type":"inbound-rtp","bytesReceived":9}])"}}},
        {"counters that are not signed integers read as 0; a falling counter gives a negative "
         "rate, truncated toward zero",
         {{"k", R"([{"type":"inbound-rtp","id":1,"timestamp":1000003,"bytesReceived":"9",
                     "bytesSent":9223372036854775808},
                    {"type":"outbound-rtp","timestamp":1000003,"bytesSent":4,
                     "bytesReceived":1.0}])"}},
         {{"k", R"([{"type":"inbound-rtp","id":1,"timestamp":1000000,"bytesReceived":-1024,
                     "bytesSent":1024},
                    {"type":"outbound-rtp","timestamp":1000000,"bytesSent":5}])"}},
         {{"k", R"([{"type":"inbound-rtp","bytesReceived":"9","bitrateReceived":2666666,
                     "bitrateSent":-2666666},
                    {"type":"outbound-rtp","bytesSent":4,"bitrateReceived":0,
                     "bitrateSent":-2604}])"}}},
        {"an empty previous array gives no rates; {} drops its key; [] is kept empty",
         {{"a", R"([{"type":"stream"},{"type":"inbound-rtp","timestamp":9,"bytesReceived":9}])"},
          {"b", "{}"},
          {"c", "[]"},
          {"d", R"("text")"},
          {"e", "null"}},
         {{"a", "[]"}, {"b", R"([{"type":"stream"}])"}, {"f", R"([{"type":"stream"}])"}},
         {{"a", R"([{"type":"stream"},{"type":"inbound-rtp","bytesReceived":9}])"}, {"c", "[]"}}},
        {"a text that is not JSON fails the sample",
         {{"a", "[]"}, {"b", R"([{"type":"stream",])"}},
         {{"a", R"([{"type":"stream"}])"}},
         {},
         true},
        {"an empty text is not JSON either", {{"a", ""}}, {}, {}, true},
        // Rows at the 64-bit limits: the 64-bit arithmetic would overflow in each of them.
        {"byte differences beyond 64 bits give the nearest bound",
         {{"k", R"([{"type":"inbound-rtp","id":1,"timestamp":2,
                     "bytesReceived":9223372036854775807,"bytesSent":-9223372036854775808}])"}},
         {{"k", R"([{"type":"inbound-rtp","id":1,"timestamp":1,
                     "bytesReceived":-9223372036854775808,"bytesSent":9223372036854775807}])"}},
         {{"k", R"([{"type":"inbound-rtp","bytesReceived":9223372036854775807,
                     "bitrateReceived":9223372036854775807,
                     "bitrateSent":-9223372036854775808}])"}}},
        {"a product beyond 64 bits whose rate fits",
         {{"k", R"([{"type":"inbound-rtp","id":1,"timestamp":2000000,
                     "bytesReceived":9223372036854775807},
                    {"type":"outbound-rtp","id":2,"timestamp":2,"bytesSent":1152921504607},
                    {"type":"outbound-rtp","id":3,"timestamp":2,"bytesSent":1152921504606}])"}},
         {{"k", R"([{"type":"inbound-rtp","id":1,"timestamp":1000000,"bytesReceived":0},
                    {"type":"outbound-rtp","id":2,"timestamp":1,"bytesSent":0},
                    {"type":"outbound-rtp","id":3,"timestamp":1,"bytesSent":0}])"}},
         {{"k", R"([{"type":"inbound-rtp","bytesReceived":9223372036854775807,
                     "bitrateReceived":72057594037927935,"bitrateSent":0},
                    {"type":"outbound-rtp","bytesSent":1152921504607,"bitrateReceived":0,
                     "bitrateSent":9007199254742187},
                    {"type":"outbound-rtp","bytesSent":1152921504606,"bitrateReceived":0,
                     "bitrateSent":9007199254734375}])"}}},
        {"intervals beyond 64 bits: the widest positive one, and a negative one that would wrap "
         "to 1",
         {{"k", R"([{"type":"inbound-rtp","id":1,"timestamp":9223372036854775807,
                     "bytesReceived":4611686018427387904},
                    {"type":"inbound-rtp","id":2,"timestamp":-9223372036854775808,
                     "bytesReceived":4611686018427387904}])"}},
         {{"k", R"([{"type":"inbound-rtp","id":1,"timestamp":-9223372036854775808,
                     "bytesReceived":0},
                    {"type":"inbound-rtp","id":2,"timestamp":9223372036854775807,
                     "bytesReceived":0}])"}},
         {{"k", R"([{"type":"inbound-rtp","bytesReceived":4611686018427387904,
                     "bitrateReceived":1953,"bitrateSent":0},
                    {"type":"inbound-rtp","bytesReceived":4611686018427387904}])"}}},
    };
    // The numbers of the last rows: 1152921504606 × 8000000 is just below 2^63 and 1152921504607 ×
    // 8000000 just above it, yet both rates fit after the division by 1024. The widest interval is
    // 2^64 - 1 microseconds; 2^62 bytes × 8000000 over it is about 2000000, and ÷ 1024 gives 1953.
    // The opposite interval, -(2^64 - 1), turns into 1 when cut to 64 bits; it would then pass for
    // positive and produce rates where none belong.
    return cases;
}

// Runs the rows one after the other in a single test. The kept arrays are compared first, then the
// set of keys, then the fresh samples, so that a missing or surplus key is reported once as a
// difference of sets and not as a failed lookup.
TEST(TelemetryStatsFilter, Table) {
    for (const filter_case& c : filter_cases()) {
        SCOPED_TRACE(c.name);
        // Done for the failing rows too, so their previous texts must be valid arrays as well.
        // Otherwise the exception would come from here, outside the try block, and not from the
        // filter.
        const nuvik::webrtc_samples previous = parse_samples(c.previous);
        // One bad text fails the call as a whole: in the row with the keys a and b, the [] under a
        // is valid, and still no partial result comes back. There is nothing left to compare,
        // hence the `continue` below.
        if (c.fails) {
            // An exception of another type is not caught here. It leaves the test body, which
            // GoogleTest reports as a failure, and the rows after it do not run.
            try {
                filter_webrtc_stats(c.stats, previous);
                // Records the failure without leaving the function, so the remaining rows are
                // still checked.
                ADD_FAILURE() << "no exception";
            } catch (const zarvo::parla::json_exception& e) {
                EXPECT_EQ(e.context(), "JSON parse failed");
            }
            continue;
        }
        // Example of the choice among several matches: at 3000000 with 4096 bytes, the previous
        // inbound elements are (1000000, 0) and (2000000, 3072). The later one decides, so 1024
        // bytes in one second give 8; the first would give 16. For the outbound element the
        // candidates at 3000000 and 4000000 have intervals of 0 and below and are passed over,
        // which leaves the one at 2000000 and a rate of 32.
        const nuvik::filtered_webrtc_stats result = filter_webrtc_stats(c.stats, previous);

        std::set<std::string> metric_keys;
        for (const auto& [key, kept] : result.metrics) {
            metric_keys.insert(key);
            const auto expected = c.metrics.find(key);
            // A key the row does not expect has no text to compare with, and dereferencing the end
            // iterator would be undefined. It is skipped here and shows up in the comparison of
            // the key sets below.
            if (expected == c.metrics.end()) {
                continue;
            }
            EXPECT_TRUE(same_json_in_order(kept.get(), json_parse(expected->second)))
                << key << ": " << boost::json::serialize(kept.get());
        }
        std::set<std::string> expected_keys;
        for (const auto& entry : c.metrics) {
            expected_keys.insert(entry.first);
        }
        // Catches keys missing from the result as well as surplus ones. In the row with a to f,
        // the keys b, d and e hold valid JSON that is not an array and vanish without an error,
        // and f, which exists just in the previous samples, is not carried over.
        EXPECT_EQ(metric_keys, expected_keys);

        // The fresh samples are the keys with arrays, each whole and unfiltered.
        EXPECT_EQ(result.fresh_samples.size(), expected_keys.size());
        // Together with the equal sizes above, finding these keys proves that the fresh samples
        // have the same key set as the metrics.
        for (const std::string& key : expected_keys) {
            const auto fresh = result.fresh_samples.find(key);
            // Fatal, because the next line dereferences the iterator.
            ASSERT_NE(fresh, result.fresh_samples.end()) << key;
            // Compared with the raw input text, so "id" and "timestamp" must still be present. The
            // filter needs them when these samples come back as the previous ones: the id to match
            // elements, the timestamp to get the interval.
            EXPECT_TRUE(same_json_in_order(fresh->second, json_parse(c.stats.at(key)))) << key;
        }
    }
}

// Guards against a member slipping into or out of a set unnoticed by the table above, whose texts
// can show only the members they contain.
TEST(TelemetryStatsFilter, ItsSixTypesAndTheirSetSizes) {
    std::map<std::string, std::size_t> sizes;
    // Copied into a sorted map, so the check does not depend on the order in which the filter
    // table lists its types.
    for (const auto& [type, keys] : nuvik::webrtc_stats_filter()) {
        sizes[type] = keys.size();
    }
    // "type" is counted as a member of its own set: "stream" has 3 with "type", "streamIdentifier"
    // and "trackIds". The computed members "bitrateReceived" and "bitrateSent" are not part of the
    // sets; the filter appends them.
    EXPECT_EQ(sizes, (std::map<std::string, std::size_t>{{"candidate-pair", 13},
                                                         {"inbound-rtp", 19},
                                                         {"outbound-rtp", 19},
                                                         {"remote-inbound-rtp", 7},
                                                         {"stream", 3},
                                                         {"track", 12}}));

    // Never changed by its use: filtering types and members outside it adds nothing to it.
    const nuvik::webrtc_stats_filter_table before = nuvik::webrtc_stats_filter();
    // Uses one unknown type and two unknown members of a known type. A lookup that inserts what it
    // does not find, as operator[] of std::map does, would leave "codec", "Kind" or "extra" behind
    // in the table and change later calls.
    filter_webrtc_stats(
        {{"k", R"([{"type":"codec","id":"c"},{"type":"track","Kind":"audio","extra":1}])"}}, {});
    EXPECT_EQ(nuvik::webrtc_stats_filter(), before);
}

// Covers the reader behind the rates. Because unsuitable values give 0 and no error, a counter or
// timestamp of the wrong kind cannot fail a sample; at worst the rate is left out or computed from
// 0.
TEST(TelemetryStatsFilter, Int64ReadsOnlySignedIntegers) {
    // Boost.JSON picks the number's kind from its text: 9223372036854775807 still fits a signed
    // 64-bit integer, 9223372036854775808 is one more and becomes unsigned, and 7.0 is a double
    // although its value is whole. The object is held by value, so it does not depend on the
    // lifetime of the parsed result.
    const boost::json::object object =
        json_parse(
            R"({"i":-7,"big":9223372036854775807,"u":9223372036854775808,"d":7.0,"s":"7",
            "b":true,"n":null,"a":[7],"o":{"i":7}})")
            .as_object();
    EXPECT_EQ(nuvik::get_int64("i", object), -7);
    EXPECT_EQ(nuvik::get_int64("big", object), 9223372036854775807);
    // A missing key gives the same 0 as a value of the wrong kind, so a caller cannot tell the two
    // apart, nor either of them from a real 0.
    for (const char* zero : {"u", "d", "s", "b", "n", "a", "o", "missing"}) {
        EXPECT_EQ(nuvik::get_int64(zero, object), 0) << zero;
    }
}

}  // namespace
