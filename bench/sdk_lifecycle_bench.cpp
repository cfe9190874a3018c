// Creating and destroying the library object, without any network, against what it cannot do
// without: starting and joining its two threads, and starting and stopping the engine core.
//
// The engine stand-in logs every call; its log is cleared between iterations, outside the
// measured time, so that it does not grow with the run. Both figures start and stop the same
// engine core (its "hmx_devices" thread included), as the baseline is defined: its own work is in
// both times and is not subtracted, so it only dilutes the ratio.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "support/public_calls.hpp"
#include "support/ratio_report.hpp"
#include "zarvo/parla/media_engine_base.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/sdk.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

namespace engine = zarvo::parla::internal;
namespace controls = zarvo::parla::internal::testing;

void repeated(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
}

/// Clears the engine's call log, outside the measured time.
void clear_engine_log(benchmark::State& state) {
    state.PauseTiming();
    controls::reset();
    state.ResumeTiming();
}

void BM_SdkCreateDestroy(benchmark::State& state) {
    const std::string token = parla_bench::access_token();
    for (auto _ : state) {
        std::unique_ptr<zarvo::parla::sdk> library =
            zarvo::parla::sdk::create(token, [](std::unique_ptr<zarvo::parla::refresh_token>) {});
        library.reset();
        clear_engine_log(state);
    }
}
BENCHMARK(BM_SdkCreateDestroy)->Apply(repeated);

/// A device listener that ignores every event, as the baseline's engine core needs one.
class ignoring_listener final : public engine::media_engine_base::device_listener {
public:
    void handle_event(zarvo::parla::audio_device_added&&) override {}
    void handle_event(zarvo::parla::audio_device_removed&&) override {}
    void handle_event(zarvo::parla::audio_device_changed&&) override {}
    void handle_event(zarvo::parla::audio_device_timeout_failure&&) override {}
    void handle_event(zarvo::parla::video_device_added&&) override {}
    void handle_event(zarvo::parla::video_device_removed&&) override {}
    void handle_event(zarvo::parla::video_device_changed&&) override {}
    void handle_event(zarvo::parla::video_device_error&&) override {}
};

void BM_TwoThreadsAndEngineCore(benchmark::State& state) {
    ignoring_listener listener;
    for (auto _ : state) {
        std::thread sdk_thread([] {});
        std::thread media_thread([&listener] {
            // The engine core starts and stops on the media thread, as in the library.
            std::shared_ptr<engine::media_engine_base> core =
                engine::media_engine_base::create(listener, zarvo::parla::log_level::off, {});
            core.reset();
        });
        media_thread.join();
        sdk_thread.join();
        clear_engine_log(state);
    }
}
BENCHMARK(BM_TwoThreadsAndEngineCore)->Apply(repeated);

}  // namespace

int main(int argc, char** argv) {
    return parla_bench::run_and_compare(
        argc, argv,
        {
            {"BM_SdkCreateDestroy/repeats:7/real_time_median",
             "BM_TwoThreadsAndEngineCore/repeats:7/real_time_median", 1.5},
        });
}
