// The statistics factory over a real media object and the engine stand-in's scripted samples:
// whom it asks for, what it makes of the engine's record, the previous samples it carries from
// one read to the next, its failures, its teardown around reads in flight, and its sink.
#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "components/conference_media.hpp"
#include "internal/async/async_destructible.hpp"
#include "internal/nuvik/components/participant_info.hpp"
#include "internal/nuvik/components/telemetry_stats_factory.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

using namespace std::chrono_literals;
namespace controls = zarvo::parla::internal::testing;
using controls::engine_call;
using nuvik::telemetry_stats_factory;
using parla_test::await;
using parla_test::message_of;
using parla_test::run_on;
using parla_test::start_on;
using zarvo::parla::participant_status;
using zarvo::parla::participant_type;
using sample_outcome = parla_test::outcome<telemetry_stats_factory::telemetry_data>;

// Either argument may be nullopt, which lets a test describe a participant whose type or status is
// not known; the remaining fields keep their defaults.
nuvik::participant_info participant(std::optional<participant_type> type,
                                    std::optional<participant_status> status) {
    nuvik::participant_info info;
    info.type = type;
    info.status = status;
    return info;
}

/// An engine record with one statistics text under "RTCPeer".
zarvo::parla::internal::telemetry_data engine_sample(std::string stats_text,
                                                     std::string hmx_stats = {}) {
    // The text travels raw, so a test can pass something that is not JSON and see how the factory
    // copes. An empty hmx_stats, the default, means no HMX statistics at all, which differs from
    // the text "null".
    zarvo::parla::internal::telemetry_data sample;
    sample.stats = {{"RTCPeer", std::move(stats_text)}};
    sample.hmx_stats = std::move(hmx_stats);
    return sample;
}

/// One inbound track at `timestamp` µs having received `bytes`.
std::string inbound(std::int64_t timestamp, std::int64_t bytes) {
    // The id is the same in every sample, so successive reads describe one track and a rate can be
    // worked out between them. The id and timestamp are input only: the filtered sample no longer
    // has them.
    return R"([{"type":"inbound-rtp","id":"in-1","timestamp":)" + std::to_string(timestamp) +
           R"(,"bytesReceived":)" + std::to_string(bytes) + R"(,"ssrc":7}])";
}

std::string metrics_text(const telemetry_stats_factory::telemetry_data& sample,
                         const std::string& key) {
    // A missing key gives the bare word absent, which cannot be mistaken for serialized JSON,
    // where a string would carry quotes.
    const auto found = sample.metrics.find(key);
    return found == sample.metrics.end() ? "absent" : boost::json::serialize(found->second.get());
}

// Owns a factory together with all it depends on. Tests script the engine's answers, start reads
// on the SDK queue and wait for the outcomes on the test thread.
class TelemetryStatsFactory : public ::testing::Test {
protected:
    // The factory is made in the constructor's body, once every member it refers to exists. It
    // works from participants_ itself, so later changes to the map show in the next read.
    TelemetryStatsFactory() {
        factory_ = run_on(*queue_, [this] {
            return telemetry_stats_factory::async_destructible_base_do_create(media_.get(),
                                                                              participants_);
        });
    }

    // Destruction is asynchronous and has to end here: the queue, the media object and the
    // participants are members that go away right after this body.
    ~TelemetryStatsFactory() override {
        if (factory_) {
            auto gone = start_on(*queue_, [this] {
                return nuvik::async_destructible_deleter<telemetry_stats_factory>::destroy(
                    std::move(factory_));
            });
            EXPECT_TRUE(await(gone).resolved());
        }
    }

    // Returns while the read may still be running, so that a test can hold the engine's call and
    // act in the meantime.
    std::future<sample_outcome> start_read() {
        return start_on(*queue_, [this] { return factory_->get_stats(); });
    }

    sample_outcome read() {
        auto ended = start_read();
        return await(ended);
    }

    /// The ids of every statistics call the engine received, each list sorted.
    static std::vector<std::vector<std::string>> asked() {
        // One inner list per engine call, in call order. A call with no ids still adds an empty
        // list, so "asked for nobody" and "not asked" stay distinct.
        std::vector<std::vector<std::string>> lists;
        for (const controls::call_record& call :
             controls::calls(engine_call::get_telemetry_stats)) {
            std::vector<std::string> ids;
            // Dropping the brackets turns "[alice, dave]" into "alice, dave", and "[]" into an
            // empty text for which the loop below does not run.
            std::string text = call.arguments.substr(1, call.arguments.size() - 2);  // "[a, b]"
            for (std::size_t start = 0; start < text.size();) {
                // For "alice, dave" the first end is 5 and the next start 7. No separator follows
                // there, so find returns npos and min cuts it to the length, 11.
                const std::size_t end = std::min(text.find(", ", start), text.size());
                ids.push_back(text.substr(start, end - start));
                // Steps over the two characters of the separator. After the last id this lands
                // past the end of the text, which ends the loop.
                start = end + 2;
            }
            // Sorting makes the comparison independent of the order in which the participants were
            // listed.
            std::sort(ids.begin(), ids.end());
            lists.push_back(std::move(ids));
        }
        return lists;
    }

    // Declared first because the initializers below use it; members are destroyed in reverse, so
    // it also outlives them.
    std::unique_ptr<nuvik::task_queue> queue_ = nuvik::task_queue::create("nuviksdk");
    std::unique_ptr<nuvik::internal_notifier> notifier_ =
        run_on(*queue_, [this] { return std::make_unique<nuvik::internal_notifier>(*queue_); });
    parla_test::conference_media media_{*queue_, *notifier_};
    // Tests change it inside run_on, on the thread that reads it, so no lock is needed.
    telemetry_stats_factory::participant_map participants_;  // read on the SDK thread
    nuvik::async_destructible_ptr<telemetry_stats_factory> factory_;
};

// Both conditions must hold: type user and status on_air. Each of the others misses one of them,
// and a missing type or status counts as a miss.
TEST_F(TelemetryStatsFactory, OnlyUsersOnAirAreAskedForAndAnEmptyListIsAskedToo) {
    run_on(*queue_, [this] {
        participants_ = {
            {"alice", participant(participant_type::user, participant_status::on_air)},
            {"bob", participant(participant_type::listener, participant_status::on_air)},
            {"carol", participant(participant_type::user, participant_status::connecting)},
            {"dave", participant(participant_type::user, participant_status::on_air)},
            {"erin", participant(participant_type::speaker, participant_status::on_air)},
            {"frank", participant(std::nullopt, participant_status::on_air)},
            {"gina", participant(participant_type::user, std::nullopt)},
        };
    });
    EXPECT_TRUE(read().resolved());
    run_on(*queue_, [this] { participants_.erase("alice"); });
    EXPECT_TRUE(read().resolved());
    run_on(*queue_, [this] { participants_.clear(); });
    EXPECT_TRUE(read().resolved());
    // The last, empty list is a real engine call made with no ids after the map was cleared.
    EXPECT_EQ(asked(), (std::vector<std::vector<std::string>>{{"alice", "dave"}, {"dave"}, {}}));
}

// The second read's bit rate comes from the first read's unfiltered element: 128,000 bytes in
// one second (timestamps in µs) are 1,024,000 bit/s, 1000 in units of 1024 bit/s.
TEST_F(TelemetryStatsFactory, TheEngineRecordBecomesAFilteredSampleWithRatesAgainstThePrevious) {
    // Alarms and device names are set only here, to check that they reach the caller unchanged
    // beside the parsed statistics.
    zarvo::parla::internal::telemetry_data first = engine_sample(inbound(1'000'000, 1'000));
    first.alarms = {{2, 40}, {9, -1}};
    first.devices.audio_input_group_id = "mic-group";
    first.devices.video_input_label = "camera";
    controls::script_next(engine_call::get_telemetry_stats, std::move(first));
    // Scripted answers are used up in order, one per read, so this one serves the second read.
    controls::script_next(engine_call::get_telemetry_stats,
                          engine_sample(inbound(2'000'000, 129'000), "null"));

    const sample_outcome one = read();
    ASSERT_TRUE(one.resolved()) << message_of(one.error);
    // There is no earlier sample to compare with, so the element has no bit rate fields at all,
    // not even zeros.
    EXPECT_EQ(metrics_text(*one.value, "RTCPeer"),
              R"([{"type":"inbound-rtp","bytesReceived":1000,"ssrc":7}])");
    EXPECT_FALSE(one.value->hmx_stats.has_value());
    const zarvo::parla::internal::telemetry_data& passed = one.value->engine_data;
    // The raw texts are not handed on: what they held is in metrics and hmx_stats, and engine_data
    // keeps the rest of the record.
    EXPECT_TRUE(passed.stats.empty());
    EXPECT_TRUE(passed.hmx_stats.empty());
    ASSERT_EQ(passed.alarms.size(), 2U);
    EXPECT_EQ(passed.alarms[1].kind, 9);
    EXPECT_EQ(passed.alarms[1].value, -1);
    EXPECT_EQ(passed.devices.audio_input_group_id, "mic-group");
    EXPECT_EQ(passed.devices.video_input_label, "camera");

    const sample_outcome two = read();
    ASSERT_TRUE(two.resolved()) << message_of(two.error);
    // bitrateSent is 0 because the element has no count of sent bytes.
    EXPECT_EQ(metrics_text(*two.value, "RTCPeer"),
              R"([{"type":"inbound-rtp","bytesReceived":129000,"ssrc":7,)"
              R"("bitrateReceived":1000,"bitrateSent":0}])");
    // The text "null" is valid JSON, so the optional is filled and holds a JSON null, unlike the
    // first read's empty text.
    ASSERT_TRUE(two.value->hmx_stats.has_value());
    EXPECT_TRUE(two.value->hmx_stats->is_null());
}

// The answers for all eight reads are queued up front, so the order of the script calls must match
// the order of the reads below.
TEST_F(TelemetryStatsFactory, FailuresAndWhatTheyDoToThePreviousSamples) {
    // A good sample, then a statistics text that is not JSON: the previous samples stay.
    controls::script_next(engine_call::get_telemetry_stats, engine_sample(inbound(1'000'000, 0)));
    // Its RTCPeer text is valid and far from the other samples, so a later rate would come out
    // wrong if this failed read had replaced the previous sample.
    zarvo::parla::internal::telemetry_data broken = engine_sample(inbound(5'000'000, 500'000));
    broken.stats.emplace("garbled", "{not json");
    controls::script_next(engine_call::get_telemetry_stats, std::move(broken));
    controls::throw_on_next(engine_call::get_telemetry_stats,
                            std::make_exception_ptr(std::runtime_error("engine refused")));
    controls::script_next(engine_call::get_telemetry_stats,
                          engine_sample(inbound(2'000'000, 128'000)));
    // An HMX text that is not JSON fails after the previous samples were replaced.
    controls::script_next(engine_call::get_telemetry_stats,
                          engine_sample(inbound(3'000'000, 256'000), "[1,"));
    controls::script_next(engine_call::get_telemetry_stats,
                          engine_sample(inbound(4'000'000, 512'000)));
    // A text that is JSON but no array forgets its key's previous sample.
    controls::script_next(engine_call::get_telemetry_stats, engine_sample("{}"));
    controls::script_next(engine_call::get_telemetry_stats,
                          engine_sample(inbound(5'000'000, 768'000)));

    ASSERT_TRUE(read().resolved());
    const sample_outcome not_json = read();
    ASSERT_FALSE(not_json.resolved());
    EXPECT_TRUE(parla_test::holds<zarvo::parla::json_exception>(not_json.error));
    EXPECT_EQ(message_of(not_json.error).rfind("JSON parse failed", 0), 0U)
        << message_of(not_json.error);
    const sample_outcome refused = read();
    EXPECT_EQ(message_of(refused.error), "engine refused");
    // Measured against the very first sample: 128,000 bytes in one second are 1,024,000 bit/s, or
    // 1000 units. Neither failure in between moved the baseline.
    const sample_outcome against_first = read();
    ASSERT_TRUE(against_first.resolved());
    EXPECT_NE(metrics_text(*against_first.value, "RTCPeer").find(R"("bitrateReceived":1000,)"),
              std::string::npos);

    const sample_outcome bad_hmx = read();
    EXPECT_TRUE(parla_test::holds<zarvo::parla::json_exception>(bad_hmx.error));
    // The failed read's sample is the baseline: 512,000 - 256,000 bytes in one second give 2000.
    // Against the last successful read it would be 384,000 bytes in two seconds, or 1500.
    const sample_outcome against_failed = read();
    ASSERT_TRUE(against_failed.resolved());
    EXPECT_NE(metrics_text(*against_failed.value, "RTCPeer").find(R"("bitrateReceived":2000,)"),
              std::string::npos);

    const sample_outcome not_an_array = read();
    ASSERT_TRUE(not_an_array.resolved());
    EXPECT_EQ(metrics_text(*not_an_array.value, "RTCPeer"), "absent");
    // With the sample at 4,000,000 still remembered this would show a rate of 2000; the missing
    // fields prove that it was dropped.
    const sample_outcome forgotten = read();
    ASSERT_TRUE(forgotten.resolved());
    EXPECT_EQ(metrics_text(*forgotten.value, "RTCPeer"),
              R"([{"type":"inbound-rtp","bytesReceived":768000,"ssrc":7}])");
}

TEST_F(TelemetryStatsFactory, AReadInFlightCompletesAndTheTeardownWaitsForIt) {
    controls::call_hold hold = controls::hold_next(engine_call::get_telemetry_stats);
    auto held = start_read();
    // The read must have reached the engine before the preparation starts, or it would not count
    // as in flight.
    ASSERT_TRUE(hold.wait_until_reached(2s));
    // Only prepares: factory_ keeps the object, and the fixture's destructor still destroys it
    // afterwards.
    auto prepared = start_on(*queue_, [this] { return factory_->prepare_destruction(); });
    // The preparation cannot end while the engine's call is held.
    EXPECT_EQ(prepared.wait_for(50ms), std::future_status::timeout);

    // Started after the preparation began: the engine is still asked, the read fails.
    auto late = start_read();
    hold.release();
    const sample_outcome in_flight = await(held);
    EXPECT_TRUE(in_flight.resolved()) << message_of(in_flight.error);
    const sample_outcome refused = await(late);
    ASSERT_FALSE(refused.resolved());
    EXPECT_TRUE(parla_test::holds<zarvo::parla::async_operation_canceled>(refused.error));
    EXPECT_EQ(message_of(refused.error), "Operation canceled: issuer shutting down");
    EXPECT_TRUE(await(prepared).resolved());
    // The refused read is counted too: it reached the engine and failed only afterwards.
    EXPECT_EQ(asked().size(), 2U);
}

TEST_F(TelemetryStatsFactory, TheSinkTakesTheDumpAndItsResultIsTheCallersOne) {
    // The zero bytes, one of them last, would expose a copy that treats the dump as text.
    const std::vector<std::uint8_t> bytes = {'P', 'K', 0, 3, 0};
    controls::script_next(engine_call::create_state_dump, controls::scripted_state_dump{bytes}, 2);
    std::vector<std::unique_ptr<zarvo::parla::internal::hmx_state_dump>> dumps;
    // Two dumps are made, one for the call with a sink and one for the call without.
    for (int i = 0; i < 2; ++i) {
        auto made = start_on(*queue_, [this] { return media_.get().create_state_dump(); });
        dumps.push_back(std::move(*await(made).value));
    }

    EXPECT_FALSE(run_on(*queue_, [this] { return factory_->wants_hmx_state_dump(); }));
    auto received = std::make_shared<std::vector<std::uint8_t>>();
    // Shared with the sink, so the test decides when the sink's result is resolved.
    auto answer = std::make_shared<nuvik::solver<void>>();
    run_on(*queue_, [&] {
        factory_->set_hmx_state_dump_sink(
            [received, answer](std::unique_ptr<zarvo::parla::internal::hmx_state_dump> taken) {
                // The bytes are copied because the dump is owned by the parameter and dies when
                // the sink returns.
                received->assign(taken->data(), taken->data() + taken->size());
                nuvik::async_result_with_solver<void> pair;
                *answer = std::move(pair.solver);
                // The result goes back unresolved while its solver stays with the test. The move
                // is written out because a member of a local is not moved implicitly on return.
                return std::move(pair.result);
            });
    });
    EXPECT_TRUE(run_on(*queue_, [this] { return factory_->wants_hmx_state_dump(); }));
    auto sent =
        start_on(*queue_, [&] { return factory_->send_hmx_state_dump(std::move(dumps[0])); });
    EXPECT_EQ(sent.wait_for(20ms), std::future_status::timeout) << "the sink's result decides";
    EXPECT_EQ(*received, bytes);
    // The one left is dumps[1], which has not been sent yet.
    EXPECT_EQ(controls::live_objects().state_dumps, 1) << "the sink destroyed the dump";
    run_on(*queue_, [&] { std::move(*answer).resolve(); });
    EXPECT_TRUE(await(sent).resolved());

    // Without a sink the dump is destroyed and the call fails instead of calling nothing.
    run_on(*queue_, [this] { factory_->set_hmx_state_dump_sink(nuvik::hmx_state_dump_sink()); });
    EXPECT_FALSE(run_on(*queue_, [this] { return factory_->wants_hmx_state_dump(); }));
    auto refused =
        start_on(*queue_, [&] { return factory_->send_hmx_state_dump(std::move(dumps[1])); });
    EXPECT_TRUE(parla_test::holds<std::logic_error>(await(refused).error));
    // The failing call had taken ownership too, so no dump is left over.
    EXPECT_EQ(controls::live_objects().state_dumps, 0);
}

}  // namespace
