// The telemetry's WebRTC statistics: sampling on the stats timer, the cache and its batches, and
// their uploads, over the real statistics factory and the engine stand-in, against the local
// service.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/telemetry_fixture.hpp"
#include "internal/nuvik/components/json/parse.hpp"
#include "internal/nuvik/components/telemetry_timing.hpp"
#include "rest/rest_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::await;
using parla_test::run_on;
using parla_test::wait_until;
namespace controls = zarvo::parla::internal::testing;
using engine_sample = zarvo::parla::internal::telemetry_data;

constexpr const char* kBatches = "/v1/telemetry/metrics/webrtc/conferences/";

/// A configuration reply with webrtc on (or off), the other kinds off.
std::string webrtc_configuration(bool on, int batch, int sampling_freq, int ttl = 0) {
    return std::string(R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":)") +
           std::to_string(ttl) + R"(,"webrtc":{"batch":)" + std::to_string(batch) +
           R"(,"enabled":)" + (on ? "true" : "false") + R"(,"samplingFreqSec":)" +
           std::to_string(sampling_freq) + "}}";
}

/// A sample whose only mark is the noise-level alarm `marker`.
engine_sample marked(std::int32_t marker) {
    engine_sample sample;
    sample.alarms.push_back({0, marker});
    return sample;
}

class TelemetryBatches : public parla_test::TelemetryFixture {
protected:
    /// One configured second is this long here, so that periods and renewals take a few tens of
    /// milliseconds.
    static constexpr std::chrono::milliseconds kSecond = 40ms;

    TelemetryBatches() {
        nuvik::telemetry_timing::set_second(kSecond);
        service_.add_prefix_route("POST", kBatches, local_service::reply{});
        // Made first: making the media object resets the engine's scripts.
        factory_ = make_factory();
    }

    ~TelemetryBatches() override { nuvik::telemetry_timing::restore_defaults(); }

    static std::string batch_target(const std::string& conference_id) {
        return std::string(kBatches) + conference_id + "/users/" + kUserId;
    }

    /// The batches uploaded so far for `conference_id`, their bodies parsed.
    std::vector<boost::json::value> batches_of(const std::string& conference_id) const {
        std::vector<boost::json::value> bodies;
        for (const auto& upload : requests_to(batch_target(conference_id))) {
            bodies.push_back(nuvik::json_parse(upload.body));
        }
        return bodies;
    }

    bool wait_for_batches(const std::string& conference_id, std::size_t count,
                          std::chrono::milliseconds limit = kPatience) const {
        return wait_for_requests_to(batch_target(conference_id), count, false, limit);
    }

    /// Creates the component with `configuration` and waits until it is applied, then registers
    /// the conference "conf-1".
    void start_with(const std::string& configuration) {
        answer_configuration(configuration);
        create();
        ASSERT_TRUE(wait_for_cycles(1));
        announce("conf-1", factory_);
    }

    /// Tears the component down and waits until it is deleted: every upload sent has then been
    /// answered and recorded.
    void tear_down() {
        auto gone = start_destroying();
        ASSERT_TRUE(await(gone, kPatience).resolved());
    }

    static std::size_t stats_calls() {
        return controls::calls(controls::engine_call::get_telemetry_stats).size();
    }

    /// The noise-level marks of every sample in `bodies`.
    static std::vector<std::int64_t> marks_of(const std::vector<boost::json::value>& bodies) {
        std::vector<std::int64_t> marks;
        for (const auto& body : bodies) {
            if (!body.is_object()) {
                continue;
            }
            for (const auto& sample : body.as_object()) {
                const auto& alarms = sample.value().at("ragAlarms").as_object();
                marks.push_back(alarms.contains("noiseLevel") ? alarms.at("noiseLevel").as_int64()
                                                              : -1);
            }
        }
        return marks;
    }

    nuvik::telemetry_stats_factory* factory_ = nullptr;
};

// What the engine's record becomes in the upload, through the factory's filter and the cache.
TEST_F(TelemetryBatches, EngineSamplesGiveTheirRecordsInOrder) {
    const auto tail = [](const std::string& stamp) {
        return R"("timestamp":)" + stamp + R"(,"userId":"user-1","conferenceId":"conf-1",)" +
               R"("version":"1.1","type":"webrtc"})";
    };
    const struct {
        const char* name;
        engine_sample sample;
        /// The record's members before "timestamp".
        std::string head;
    } cases[] = {
        {"kinds 5 and -1 are ignored, a repeated kind keeps its last value",
         [] {
             engine_sample s;
             s.alarms = {{5, 1}, {-1, 2}, {2, 30}, {1, 4}, {2, 31}};
             return s;
         }(),
         R"({"ragAlarms":{"networkUplink":31,"micClipping":4},)"},
        {"a label without its group id is left out",
         [] {
             engine_sample s;
             s.devices = {"in-7", "Microphone", "", "Speakers", "", ""};
             return s;
         }(),
         R"({"devices":{"audioInput":{"label":"Microphone","groupId":"in-7"}},"ragAlarms":{},)"},
        {"every group id empty: no devices",
         [] {
             engine_sample s;
             s.devices = {"", "Microphone", "", "Speakers", "", "Camera"};
             return s;
         }(),
         R"({"ragAlarms":{},)"},
        {"hmx statistics \"\" are none",
         [] {
             engine_sample s;
             s.hmx_stats = "";
             return s;
         }(),
         R"({"ragAlarms":{},)"},
        {"hmx statistics \"null\" are left out",
         [] {
             engine_sample s;
             s.hmx_stats = "null";
             return s;
         }(),
         R"({"ragAlarms":{},)"},
        {"hmx statistics as they came",
         [] {
             engine_sample s;
             s.hmx_stats = R"({"jitter":3,"codec":"hmx"})";
             return s;
         }(),
         R"({"hmxStats":{"jitter":3,"codec":"hmx"},"ragAlarms":{},)"},
        {"no statistics: no metrics",
         [] {
             engine_sample s;
             s.stats = {};
             return s;
         }(),
         R"({"ragAlarms":{},)"},
        {"an empty statistics array stays",
         [] {
             engine_sample s;
             s.stats = {{"RTCTransport_0", "[]"}};
             return s;
         }(),
         R"({"ragAlarms":{},"metrics":{"RTCTransport_0":[]},)"},
    };
    answer_configuration(webrtc_configuration(true, 1, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = batches_of("conf-1").size();
        controls::script_next(controls::engine_call::get_telemetry_stats, c.sample);
        const std::size_t cycles = cycle_lines().size();
        create();
        ASSERT_TRUE(wait_for_cycles(cycles + 1));
        announce("conf-1", factory_);
        ASSERT_TRUE(wait_for_batches("conf-1", before + 1));
        tear_down();

        const std::vector<boost::json::value> bodies = batches_of("conf-1");
        ASSERT_EQ(bodies.size(), before + 1);
        const boost::json::object& body = bodies.back().as_object();
        ASSERT_EQ(body.size(), 1U);
        const std::string stamp(body.begin()->key());
        const boost::json::value expected = nuvik::json_parse(c.head + tail(stamp));
        EXPECT_TRUE(parla_test::same_json_in_order(body.begin()->value(), expected))
            << boost::json::serialize(body.begin()->value());
    }
    const auto uploads = requests_to(batch_target("conf-1"));
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads.front().method, "POST");
    std::vector<std::string> headers;
    for (const auto& [name, value] : uploads.front().headers) {
        if (name == "Authorization" || name == "X-Token" || name == "Content-Type") {
            headers.push_back(name + ": " + value);
        }
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"Authorization: " + authorization(),
                                                 std::string("X-Token: ") + kUserToken,
                                                 "Content-Type: application/json"}));
}

TEST_F(TelemetryBatches, ABatchOfOneOrLessSendsEverySampleAtOnce) {
    for (const int batch : {1, 0, -3}) {
        SCOPED_TRACE(batch);
        const std::size_t before = batches_of("conf-1").size();
        const std::size_t cycles = cycle_lines().size();
        answer_configuration(webrtc_configuration(true, batch, 1));
        create();
        ASSERT_TRUE(wait_for_cycles(cycles + 1));
        announce("conf-1", factory_);
        ASSERT_TRUE(wait_for_batches("conf-1", before + 3));
        tear_down();
        const auto bodies = batches_of("conf-1");
        for (std::size_t i = before; i < bodies.size(); ++i) {
            ASSERT_TRUE(bodies[i].is_object()) << boost::json::serialize(bodies[i]);
            EXPECT_EQ(bodies[i].as_object().size(), 1U) << boost::json::serialize(bodies[i]);
        }
    }
    EXPECT_TRUE(log_.contains("Sending conference telemetry for user-1@conf-1"));
    EXPECT_TRUE(log_.contains("Conference telemetry data sent"));
}

TEST_F(TelemetryBatches, TheCacheIsSentOnceItHoldsTheBatch) {
    controls::script_next(controls::engine_call::get_telemetry_stats, marked(1));
    controls::script_next(controls::engine_call::get_telemetry_stats, marked(2));
    controls::script_next(controls::engine_call::get_telemetry_stats, marked(3));
    controls::script_next(controls::engine_call::get_telemetry_stats, marked(4),
                          controls::every_call);
    start_with(webrtc_configuration(true, 3, 1));
    ASSERT_TRUE(wait_for_batches("conf-1", 2));
    EXPECT_GE(stats_calls(), 6U);
    tear_down();
    const auto bodies = batches_of("conf-1");
    std::vector<std::int64_t> first = marks_of({bodies.at(0)});
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::int64_t>{1, 2, 3}));
    for (const auto& body : bodies) {
        EXPECT_EQ(body.as_object().size(), 3U) << boost::json::serialize(body);
    }
}

TEST_F(TelemetryBatches, ARemovalWhileOnUploadsTheCacheEvenEmptyAndWhileOffNothing) {
    // A period far beyond the test: no pass comes, so the cache stays empty.
    start_with(webrtc_configuration(true, 5, 100000));
    announce("conf-1", nullptr);
    ASSERT_TRUE(wait_for_batches("conf-1", 1));
    // The service records a request as its head arrives and its body once read; the teardown
    // ends only after the upload was answered, by when the body is there.
    tear_down();
    EXPECT_EQ(requests_to(batch_target("conf-1")).front().body, "null");

    answer_configuration(webrtc_configuration(false, 5, 1));
    const std::size_t cycles = cycle_lines().size();
    create();
    ASSERT_TRUE(wait_for_cycles(cycles + 1));
    announce("conf-2", factory_);
    announce("conf-2", nullptr);
    tear_down();
    EXPECT_TRUE(requests_to(batch_target("conf-2")).empty());
    EXPECT_EQ(stats_calls(), 0U);
}

TEST_F(TelemetryBatches, APeriodOfZeroOrLessGivesOnePassAtOnceAndNoMore) {
    for (const int period : {0, -2}) {
        SCOPED_TRACE(period);
        controls::reset();
        const std::size_t before = batches_of("conf-1").size();
        const std::size_t cycles = cycle_lines().size();
        answer_configuration(webrtc_configuration(true, 1, period));
        create();
        ASSERT_TRUE(wait_for_cycles(cycles + 1));
        announce("conf-1", factory_);
        ASSERT_TRUE(wait_for_batches("conf-1", before + 1));
        std::this_thread::sleep_for(10 * kSecond);
        EXPECT_EQ(stats_calls(), 1U);
        tear_down();
        EXPECT_EQ(batches_of("conf-1").size(), before + 1);
    }
}

// Passes are run by hand here: with one read held, later passes skip the conference.
TEST_F(TelemetryBatches, AConferenceWithAReadInFlightIsSkipped) {
    start_with(webrtc_configuration(true, 1, 100000));
    controls::call_hold held = controls::hold_next(controls::engine_call::get_telemetry_stats);
    with_telemetry([](nuvik::telemetry& t) { t.on_need_webrtc_stats(); });
    ASSERT_TRUE(held.wait_until_reached(kPatience));
    for (int pass = 0; pass < 3; ++pass) {
        with_telemetry([](nuvik::telemetry& t) { t.on_need_webrtc_stats(); });
    }
    held.release();
    ASSERT_TRUE(wait_for_batches("conf-1", 1));
    // The media queue runs its calls in order: a read queued during the hold would come before
    // this one.
    with_telemetry([](nuvik::telemetry& t) { t.on_need_webrtc_stats(); });
    ASSERT_TRUE(wait_for_batches("conf-1", 2));
    EXPECT_EQ(stats_calls(), 2U);
    tear_down();
    EXPECT_EQ(batches_of("conf-1").size(), 2U);
}

TEST_F(TelemetryBatches, ARestartDropsTheHeldOutcomeAndReadsTheConferenceAgain) {
    controls::call_hold held = controls::hold_next(controls::engine_call::get_telemetry_stats);
    controls::script_next(controls::engine_call::get_telemetry_stats, marked(7),
                          controls::every_call);
    start_with(webrtc_configuration(true, 1, 1));
    ASSERT_TRUE(held.wait_until_reached(kPatience));
    announce("conf-2", make_factory());
    held.release();
    ASSERT_TRUE(wait_for_batches("conf-1", 1));
    ASSERT_TRUE(wait_for_batches("conf-2", 1));
    tear_down();
    // The held read gave the engine's own sample, without a mark.
    const std::vector<std::int64_t> marks = marks_of(batches_of("conf-1"));
    EXPECT_EQ(marks, std::vector<std::int64_t>(marks.size(), 7));
}

TEST_F(TelemetryBatches, AReadOutstandingWhenWebrtcGoesOffIsDiscardedAndOnAgainReadsAgain) {
    auto first = service_.hold_replies("GET", kConfiguration);
    auto second = service_.hold_replies("GET", kConfiguration);
    auto third = service_.hold_replies("GET", kConfiguration);
    answer_configuration(
        std::vector<local_service::reply>{json_reply(webrtc_configuration(true, 1, 1, 1)),
                                          json_reply(webrtc_configuration(false, 1, 1, 1)),
                                          json_reply(webrtc_configuration(true, 1, 1, 0))});
    controls::call_hold held = controls::hold_next(controls::engine_call::get_telemetry_stats);
    controls::script_next(controls::engine_call::get_telemetry_stats, marked(9),
                          controls::every_call);
    create();
    announce("conf-1", factory_);
    // A hold released before its request came would end, and the next one take that request.
    ASSERT_TRUE(first.wait_until_reached(kPatience));
    first.release();
    ASSERT_TRUE(held.wait_until_reached(kPatience));
    ASSERT_TRUE(second.wait_until_reached(kPatience));
    second.release();
    ASSERT_TRUE(wait_for_cycles(2));
    EXPECT_EQ(current_config().to_string(), "device=0, hmx=0, webrtc=0, ttl=1");
    held.release();
    // The held sample comes back while webrtc is off; nothing is read or sent meanwhile.
    std::this_thread::sleep_for(5 * kSecond);
    EXPECT_TRUE(batches_of("conf-1").empty());
    EXPECT_EQ(stats_calls(), 1U);

    ASSERT_TRUE(third.wait_until_reached(kPatience));
    third.release();
    ASSERT_TRUE(wait_for_batches("conf-1", 1));
    tear_down();
    const std::vector<std::int64_t> marks = marks_of(batches_of("conf-1"));
    EXPECT_EQ(marks, std::vector<std::int64_t>(marks.size(), 9));
}

TEST_F(TelemetryBatches, AFailedReadOnlyClearsItsMark) {
    controls::throw_on_next(
        controls::engine_call::get_telemetry_stats,
        std::make_exception_ptr(zarvo::parla::internal::engine_error("no statistics")));
    start_with(webrtc_configuration(true, 1, 1));
    ASSERT_TRUE(wait_for_batches("conf-1", 1));
    EXPECT_GE(stats_calls(), 2U);
    tear_down();
    EXPECT_EQ(lines_starting_with({"Error sending conference telemetry: "}).size(), 0U);
}

TEST_F(TelemetryBatches, AFailedUploadLogsAndLosesItsSamples) {
    record_refused_tokens();
    auto next = std::make_shared<std::atomic<int>>(0);
    service_.add_prefix_route("POST", kBatches, [next](const local_service::recorded_request&) {
        switch (next->fetch_add(1)) {
            case 0:
                return local_service::reply{500, {}, "", {}};
            case 1:
                return json_reply(R"({"error":"Unauthorized","error_code":89,)"
                                  R"("error_description":"token refused","status":401})",
                                  401);
            default:
                return local_service::reply{};
        }
    });
    controls::script_next(controls::engine_call::get_telemetry_stats, marked(1));
    controls::script_next(controls::engine_call::get_telemetry_stats, marked(2));
    controls::script_next(controls::engine_call::get_telemetry_stats, marked(3),
                          controls::every_call);
    start_with(webrtc_configuration(true, 1, 1));
    ASSERT_TRUE(wait_for_batches("conf-1", 3));
    ASSERT_TRUE(
        log_.wait_for_starting_with({"Error sending conference telemetry: "}, 2, kPatience));
    tear_down();
    EXPECT_EQ(lines_starting_with({"Error sending conference telemetry: "}),
              (std::vector<std::string>{
                  "Error sending conference telemetry: Unexpected http status code: 500",
                  "Error sending conference telemetry: REST API returned error: token refused"}));
    EXPECT_EQ(refused_tokens(), std::vector<std::string>{authorization() + " " + kUserToken});
    // No retry: each later batch holds only its own sample.
    const auto bodies = batches_of("conf-1");
    EXPECT_EQ(marks_of({bodies.at(0)}), std::vector<std::int64_t>{1});
    EXPECT_EQ(marks_of({bodies.at(1)}), std::vector<std::int64_t>{2});
    for (std::size_t i = 2; i < bodies.size(); ++i) {
        EXPECT_EQ(marks_of({bodies[i]}), std::vector<std::int64_t>{3});
    }
}

TEST_F(TelemetryBatches, AnUploadAnsweredAfterTheTeardownBeganLogsNothing) {
    auto hold = service_.hold_replies("POST", batch_target("conf-1"), -1);
    start_with(webrtc_configuration(true, 1, 1));
    ASSERT_TRUE(wait_for_batches("conf-1", 1));
    auto gone = start_destroying();
    hold.release();
    ASSERT_TRUE(await(gone, kPatience).resolved());
    EXPECT_FALSE(log_.contains("Conference telemetry data sent"));
    EXPECT_TRUE(lines_starting_with({"Error sending conference telemetry: "}).empty());
}

// Each renewal comes before a full sampling period; a renewal that keeps the sampling as it was
// must not push its first pass out again.
TEST_F(TelemetryBatches, SamplesArriveWhenTheTtlIsShorterThanTheSamplingPeriod) {
    start_with(webrtc_configuration(true, 1, 3, 1));
    ASSERT_TRUE(wait_for_batches("conf-1", 2));
    ASSERT_TRUE(wait_for_requests_to(kConfiguration, 3));
    tear_down();
}

// The renewal keeps the running sampling, with the read it has in flight; its new batch counts
// from the next sample on. The renewal's reply is held until the first pass has begun its read,
// and that read until the renewal is applied, so the order does not depend on the machine's
// speed.
TEST_F(TelemetryBatches, ARenewalWithTheSamePeriodAppliesItsBatchToTheRunningSampling) {
    auto first = service_.hold_replies("GET", kConfiguration);
    auto renewal = service_.hold_replies("GET", kConfiguration);
    answer_configuration(
        std::vector<local_service::reply>{json_reply(webrtc_configuration(true, 1, 15, 1)),
                                          json_reply(webrtc_configuration(true, 2, 15, 0))});
    controls::call_hold held = controls::hold_next(controls::engine_call::get_telemetry_stats);
    controls::script_next(controls::engine_call::get_telemetry_stats, marked(4),
                          controls::every_call);
    create();
    // A hold released before its request came would end, and the next one take that request.
    ASSERT_TRUE(first.wait_until_reached(kPatience));
    first.release();
    ASSERT_TRUE(wait_for_cycles(1));
    announce("conf-1", factory_);
    ASSERT_TRUE(held.wait_until_reached(kPatience));
    ASSERT_TRUE(renewal.wait_until_reached(kPatience));
    renewal.release();
    ASSERT_TRUE(wait_for_cycles(2));
    EXPECT_EQ(current_config().to_string(),
              "device=0, hmx=0, webrtc=1 (batch=2, sampling_freq=15), ttl=0");
    held.release();
    ASSERT_TRUE(wait_for_batches("conf-1", 2));
    tear_down();
    const std::vector<boost::json::value> bodies = batches_of("conf-1");
    for (const auto& body : bodies) {
        EXPECT_EQ(body.as_object().size(), 2U) << boost::json::serialize(body);
    }
    // The held read gave the engine's own sample, without a mark: a renewal that restarted the
    // sampling would have dropped it.
    std::vector<std::int64_t> first_marks = marks_of({bodies.at(0)});
    std::sort(first_marks.begin(), first_marks.end());
    EXPECT_EQ(first_marks, (std::vector<std::int64_t>{-1, 4}));
}

}  // namespace
