// The media engine core as the library object's initialisation starts it and its shutdown
// takes it down, driven through the engine library's test controls.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/media_device_manager.hpp"
#include "sdk/sdk_test_support.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/sdk.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

namespace controls = zarvo::parla::internal::testing;
using parla_test::ignoring_refreshes;
using zarvo::parla::sdk;

const std::string good_token = parla_test::token_expiring_in(3600);

/// Whether the engine's own threads and objects are all gone; a joined thread may linger in
/// /proc for a moment.
bool engine_gone() {
    return parla_test::wait_until([] {
        const controls::live_counts live = controls::live_objects();
        return live.cores == 0 && live.threads == 0 &&
               parla_test::threads_named("hmx_devices") == 0;
    });
}

class LibraryEngineCore : public ::testing::Test {
protected:
    void SetUp() override { controls::reset(); }
    void TearDown() override { controls::reset(); }
};

TEST_F(LibraryEngineCore, RunsOnTheMediaThreadWhileTheLibraryLives) {
    // What `sdk::set_log_settings` sets for the engine.
    nuvik::logger::set_media_engine_log_level(zarvo::parla::log_level::warning);
    std::unique_ptr<sdk> library = sdk::create(good_token, ignoring_refreshes());
    nuvik::logger::set_media_engine_log_level(zarvo::parla::log_level::off);
    EXPECT_EQ(controls::live_objects().cores, 1);
    const std::optional<controls::core_snapshot> core = controls::core_state();
    ASSERT_TRUE(core.has_value());
    EXPECT_EQ(core->level, zarvo::parla::log_level::warning);
    // The test binary is not the library's own file, so no plug-in is found beside it.
    EXPECT_EQ(core->dnr.library_path, "");
    EXPECT_EQ(core->dnr.model_path, "");

    const auto started = controls::calls(controls::engine_call::core_create);
    ASSERT_EQ(started.size(), 1u);
    const std::thread::id sdk_thread = parla_test::run_on(
        parla_test::impl_of(*library).queue(), [] { return std::this_thread::get_id(); });
    EXPECT_NE(started[0].thread, sdk_thread) << "on the media thread, not the SDK thread";
    EXPECT_NE(started[0].thread, std::this_thread::get_id());

    parla_test::destroy_within(std::move(library));
    EXPECT_EQ(controls::calls(controls::engine_call::core_destroy).size(), 1u);
    EXPECT_TRUE(engine_gone());
    EXPECT_TRUE(parla_test::library_threads_gone());
}

TEST_F(LibraryEngineCore, ACoreThatDoesNotStartFailsCreationWithItsOwnError) {
    const std::exception_ptr refused =
        std::make_exception_ptr(zarvo::parla::internal::engine_error("no audio backend"));
    controls::fail_core_start(refused);
    try {
        sdk::create(good_token, ignoring_refreshes());
        ADD_FAILURE() << "created without an engine core";
    } catch (const zarvo::parla::internal::engine_error& e) {
        EXPECT_STREQ(e.what(), "no audio backend");
    }
    EXPECT_TRUE(engine_gone());
    EXPECT_TRUE(parla_test::library_threads_gone());
    EXPECT_NE(sdk::create(good_token, ignoring_refreshes()), nullptr) << "a later creation works";
}

// Device events come from the core's own thread and reach the device manager on the SDK
// thread, through the device notifier.
TEST_F(LibraryEngineCore, DeviceEventsOfTheCoreReachTheDeviceManager) {
    std::unique_ptr<sdk> library = sdk::create(good_token, ignoring_refreshes());
    zarvo::parla::sdk_impl& impl = parla_test::impl_of(*library);
    const zarvo::parla::hmx_device speakers("Virtual Speakers", "virtual-speakers",
                                            zarvo::parla::hmx_device::output_direction);
    ASSERT_TRUE(controls::fire(zarvo::parla::audio_device_changed{
        speakers, false, zarvo::parla::hmx_device::output_direction}));
    EXPECT_TRUE(parla_test::wait_until([&] {
        return parla_test::run_on(impl.queue(), [&] {
            const auto output = impl.device_manager()->get_current_audio_output_device();
            return output && output->uid() == "virtual-speakers";
        });
    }));
    // Events still on their way when the library goes reach nobody.
    for (int i = 0; i < 50; ++i) {
        controls::fire(zarvo::parla::audio_device_changed{
            speakers, false, zarvo::parla::hmx_device::output_direction});
    }
    parla_test::destroy_within(std::move(library));
    EXPECT_TRUE(engine_gone());
}

}  // namespace
