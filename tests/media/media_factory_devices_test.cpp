// The media factory's device and camera calls over the engine stand-in, its stored capture
// mode, and what becomes of a device call that is queued behind the release of the core.
#include <gtest/gtest.h>

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "media/media_test_support.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

using namespace std::chrono_literals;
namespace controls = zarvo::parla::internal::testing;
namespace internal = zarvo::parla::internal;
using controls::engine_call;
using media_test::text_of;
using media_test::watch;
using nuvik::media_factory;
using parla_test::run_on;
using factory_ptr = nuvik::async_destructible_ptr<media_factory>;

// Exercises the media factory from the SDK thread and checks, through the engine controls, which
// calls reached the engine, in what order and on which thread. The fixture creates a factory for
// each test and destroys it afterwards. Tests start calls on the SDK queue and wait for the
// results on the test thread, so the queue stays free to finish them. This helper turns the
// address of an int into a handler pointer that is only passed along and compared, never called.
zarvo::parla::video_frame_handler* frame_handler(int& stand_in) {
    return reinterpret_cast<zarvo::parla::video_frame_handler*>(&stand_in);
}

// Every test begins with a finished factory and an empty engine record. Notifier and factory are
// created, used and destroyed on the SDK thread, while the test thread only waits and compares.
class MediaFactoryDevices : public ::testing::Test {
protected:
    void SetUp() override {
        controls::reset();
        run_on(*sdk_queue,
               [this] { devices = std::make_unique<nuvik::device_notifier>(*sdk_queue); });
        auto created = parla_test::start_on(
            *sdk_queue, [this] { return media_factory::create(*sdk_queue, *devices); });
        auto outcome = parla_test::await(created);
        // When creation fails, this ends SetUp with the factory still empty, and TearDown then
        // skips its destruction.
        ASSERT_TRUE(outcome.resolved()) << parla_test::message_of(outcome.error);
        factory = std::move(*outcome.value);
        // The thread that created the core is taken as the media thread for later comparisons. It
        // must be read before the reset below, which clears the recorded calls.
        media_thread = controls::calls(engine_call::core_create).at(0).thread;
        controls::reset();
    }

    void TearDown() override {
        // Empty when creation failed or when the test itself gave the factory to destroy().
        if (factory) {
            auto gone = run_on(*sdk_queue, [this] {
                return watch(*sdk_queue, media_factory::destroy(std::move(factory)));
            });
            EXPECT_EQ(text_of(gone), "done");
        }
        // The notifier goes after the factory, which was created with a reference to it, and
        // before the queue.
        run_on(*sdk_queue, [this] { devices.reset(); });
        sdk_queue.reset();
        controls::reset();
    }

    /// Runs `call(factory)` on the SDK thread and gives how its result ended.
    template <class Call>
    std::string outcome_of(Call call) {
        // The call starts on the SDK thread, but its end is awaited on the test thread. Waiting
        // inside the task would block the queue the result is watched on. A success reads "done".
        auto ended = run_on(*sdk_queue, [&] { return watch(*sdk_queue, call(*factory)); });
        return text_of(ended);
    }

    /// The engine calls since the last reset: "name(arguments)", on the media thread only.
    std::vector<std::string> engine_log() const {
        std::vector<std::string> log;
        for (const controls::call_record& record : controls::calls()) {
            // Reading the log also checks the thread of each recorded call, so tests that use it
            // need no thread check of their own.
            EXPECT_EQ(record.thread, media_thread) << controls::to_string(record.call);
            log.push_back(std::string(controls::to_string(record.call)) + "(" + record.arguments +
                          ")");
        }
        return log;
    }

    // Created before SetUp runs and declared first, so it would also be destroyed after the
    // members that depend on it.
    std::unique_ptr<nuvik::task_queue> sdk_queue = nuvik::task_queue::create("nuviksdk");
    std::unique_ptr<nuvik::device_notifier> devices;
    factory_ptr factory;
    std::thread::id media_thread;
};

// The handler goes to the engine first, a null one too, then the camera is selected.
TEST_F(MediaFactoryDevices, ACameraConfigurationGivesTheHandlerThenTheCamera) {
    int handler = 0;
    const zarvo::parla::camera_device camera{"Virtual Camera", "virtual-camera"};
    for (zarvo::parla::video_frame_handler* given :
         {frame_handler(handler), static_cast<zarvo::parla::video_frame_handler*>(nullptr)}) {
        SCOPED_TRACE(given == nullptr ? "no handler" : "a handler");
        // Clears the calls of the previous round, so the log holds exactly the two calls of this
        // one.
        controls::reset();
        EXPECT_EQ(outcome_of([&](media_factory& f) { return f.set_camera_config(camera, given); }),
                  "done");
        const std::vector<std::string> log = engine_log();
        ASSERT_EQ(log.size(), 2u);
        // A search from position 0 that returns 0 means that the entry starts with this name. The
        // handler's printed arguments are left out of the comparison.
        EXPECT_EQ(log[0].rfind("set_video_frame_handler(", 0), 0u);
        EXPECT_EQ(log[1].rfind("set_camera(", 0), 0u);
        EXPECT_NE(log[1].find("virtual-camera"), std::string::npos);
        const auto core = controls::core_state();
        EXPECT_EQ(core->camera_uid, "virtual-camera");
        EXPECT_EQ(static_cast<const void*>(core->frame_handler), static_cast<const void*>(given));
    }
}

TEST_F(MediaFactoryDevices, AFailedHandlerCallSelectsNoCameraAndPassesTheEnginesError) {
    // Only the first of the two engine calls is made to fail. The missing camera call then shows
    // that the second step waits for the first to succeed.
    controls::throw_on_next(engine_call::set_video_frame_handler,
                            std::make_exception_ptr(internal::engine_error("no frames")));
    int handler = 0;
    auto ended = run_on(*sdk_queue, [&] {
        // The result is followed rather than turned into text, because the test needs the
        // exception itself to check both its type and its message.
        return parla_test::follow(factory->set_camera_config({"Virtual Camera", "virtual-camera"},
                                                             frame_handler(handler)));
    });
    const auto outcome = parla_test::await(ended);
    EXPECT_TRUE(parla_test::holds<internal::engine_error>(outcome.error));
    EXPECT_EQ(parla_test::message_of(outcome.error), "no frames");
    EXPECT_TRUE(controls::calls(engine_call::set_camera).empty());
}

TEST_F(MediaFactoryDevices, AResetTakesTheHandlerAwayAndLeavesTheCamera) {
    // Without a configuration before, the engine is still told.
    EXPECT_EQ(outcome_of([](media_factory& f) { return f.reset_camera_video_frame_handler(); }),
              "done");
    // One call is recorded even though no handler was ever set, so the factory does not skip the
    // reset as needless.
    EXPECT_EQ(engine_log().size(), 1u);

    int handler = 0;
    EXPECT_EQ(outcome_of([&](media_factory& f) {
                  return f.set_camera_config({"Virtual Camera", "virtual-camera"},
                                             frame_handler(handler));
              }),
              "done");
    EXPECT_EQ(outcome_of([](media_factory& f) { return f.reset_camera_video_frame_handler(); }),
              "done");
    const auto core = controls::core_state();
    EXPECT_EQ(core->frame_handler, nullptr);
    EXPECT_EQ(core->camera_uid, "virtual-camera");
    // The one camera selection comes from the configuration; neither reset added another.
    EXPECT_EQ(controls::calls(engine_call::set_camera).size(), 1u);
}

// The engine's list arrives as it was returned, its own handles included.
TEST_F(MediaFactoryDevices, TheListsAreTheEnginesOwn) {
    // The handle 17 is a marker: finding it in the result shows that the engine's own entries come
    // through, not ones rebuilt from name and uid.
    controls::set_audio_devices(
        {internal::hmx_device(zarvo::parla::hmx_device("Mic", "mic", 1), 17)});
    controls::set_cameras({});
    // Both requests are started before either is awaited, and each must still get its own list:
    // one microphone and no cameras.
    auto audio = parla_test::start_on(*sdk_queue, [this] { return factory->get_audio_devices(); });
    auto cameras =
        parla_test::start_on(*sdk_queue, [this] { return factory->get_camera_devices(); });
    const auto listed = parla_test::await(audio);
    ASSERT_TRUE(listed.resolved());
    ASSERT_EQ(listed.value->size(), 1u);
    EXPECT_EQ((*listed.value)[0].uid(), "mic");
    EXPECT_EQ((*listed.value)[0].native_handle, 17);
    const auto none = parla_test::await(cameras);
    ASSERT_TRUE(none.resolved()) << "no cameras is no failure";
    EXPECT_TRUE(none.value->empty());
    EXPECT_EQ(engine_log().size(), 2u);
}

// The capture mode is a value of the factory: the engine core never hears of it.
TEST_F(MediaFactoryDevices, TheCaptureModeIsStoredAndStartsStandard) {
    using mode = internal::audio_capture_mode;
    EXPECT_EQ(run_on(*sdk_queue, [this] { return factory->get_audio_capture_mode(); }),
              mode::standard);
    // Standard comes last on purpose: reading it back after universal shows that it can be set
    // again, not just that it is the starting value.
    for (const mode stored : {mode::unprocessed, mode::universal, mode::standard}) {
        EXPECT_EQ(run_on(*sdk_queue,
                         [&] {
                             factory->set_audio_capture_mode(stored);
                             return factory->get_audio_capture_mode();
                         }),
                  stored);
    }
    // Nothing has been recorded since SetUp's reset, so neither setting nor reading the mode
    // called the engine.
    EXPECT_TRUE(controls::calls().empty());
}

// A caller that still holds the factory once its teardown has begun: a device call queued
// behind the release of the core fails and reaches no engine.
TEST_F(MediaFactoryDevices, ADeviceCallBehindTheReleaseOfTheCoreFailsAsShuttingDown) {
    // The held call keeps the media thread busy, so everything queued after it stays in a known
    // order until the release.
    controls::call_hold held = controls::hold_next(engine_call::get_audio_devices);
    // A plain pointer is kept because ownership moves into destroy() below. It stays usable while
    // the held call delays the teardown.
    media_factory* const going = factory.get();
    auto listed = run_on(*sdk_queue, [&] { return watch(*sdk_queue, going->get_audio_devices()); });
    // Teardown must not begin before the list call is inside the engine, or that call could end up
    // behind the release of the core as well.
    ASSERT_TRUE(held.wait_until_reached(2000ms));
    auto gone = run_on(*sdk_queue, [this] {
        return watch(*sdk_queue, media_factory::destroy(std::move(factory)));
    });
    // The release of the core is queued behind the held call; these are queued behind it.
    int handler = 0;
    auto configured = run_on(*sdk_queue, [&] {
        return watch(*sdk_queue, going->set_camera_config({"Virtual Camera", "virtual-camera"},
                                                          frame_handler(handler)));
    });
    auto preferred = run_on(*sdk_queue, [&] {
        return watch(*sdk_queue, going->set_preferred_input_audio_device(
                                     zarvo::parla::hmx_device("Speakers", "spk", 2)));
    });
    // The queue now runs in order: the list call finishes, the core is released, and the two later
    // calls find no core. This gives "done" for the list and the shutting-down error for both
    // others.
    held.release();

    EXPECT_EQ(text_of(listed), "done");
    EXPECT_EQ(text_of(configured), media_test::issuer_shutting_down);
    EXPECT_EQ(text_of(preferred), media_test::issuer_shutting_down);
    EXPECT_EQ(text_of(gone), "done");
    // The error alone would not show that the engine was left untouched, so the records of both
    // configuration steps are checked too.
    EXPECT_TRUE(controls::calls(engine_call::set_video_frame_handler).empty());
    EXPECT_TRUE(controls::calls(engine_call::set_camera).empty());
}

}  // namespace
