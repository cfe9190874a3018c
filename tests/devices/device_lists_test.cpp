// The device lists as the device-management service answers them: fetched from the engine on
// the first read, then from the cache until a device of their kind comes or goes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/media_services_fixture.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/services/device_management.hpp"

namespace {

using namespace std::chrono_literals;
namespace controls = zarvo::parla::internal::testing;
namespace internal = zarvo::parla::internal;
using controls::engine_call;
using parla_test::outcome_text;
using parla_test::value_of;
using zarvo::parla::camera_device;
using zarvo::parla::hmx_device;

// Wraps a public device in the engine's own type, which `set_audio_devices` takes. The second
// constructor argument is the same for every device and appears in no expected string, so the
// tests tell devices apart by name, uid and direction alone.
internal::hmx_device listed(const std::string& name, const std::string& uid, int direction) {
    return internal::hmx_device(hmx_device(name, uid, direction), 42);
}

// Flattens each device to uid/name/direction, so one vector comparison checks content and order
// together: `listed("Mic", "mic", 1)` comes out as "mic/Mic/1".
std::vector<std::string> uids_of(const std::vector<hmx_device>& devices) {
    std::vector<std::string> uids;
    for (const hmx_device& device : devices) {
        uids.push_back(device.uid() + "/" + device.name() + "/" +
                       std::to_string(device.direction()));
    }
    return uids;
}

// The uid comes first here too, although a camera is written with its display name first: `{"Cam
// A", "cam-a"}` becomes "cam-a/Cam A".
std::vector<std::string> uids_of(const std::vector<camera_device>& cameras) {
    std::vector<std::string> uids;
    for (const camera_device& camera : cameras) {
        uids.push_back(camera.unique_id + "/" + camera.display_name);
    }
    return uids;
}

// Nothing in these tests resets the record between steps, so the expected numbers are running
// totals for the test, not calls since the last check.
std::size_t engine_calls(engine_call call) {
    return controls::calls(call).size();
}

class DeviceLists : public parla_test::media_services_test {
protected:
    zarvo::parla::services::device_management& devices() { return library().device_management(); }

    /// Fires `event` from the engine's own thread and waits until the device manager has
    /// logged `line` for it.
    void fire_and_wait(controls::device_event event, const std::string& line) {
        ASSERT_TRUE(controls::fire(std::move(event)));
        // The event is handled on another thread. Without this wait the next read could run first
        // and be answered from the old cache.
        ASSERT_TRUE(log.wait_for(line, 2000ms)) << line;
    }

    // Each line waited for within a test is different. Keep it so: `wait_for` gets only the text,
    // which could not tell a second identical event from the first.
    parla_test::log_capture log;
};

TEST_F(DeviceLists, TheFirstReadAsksTheEngineAndLaterOnesTheCacheUntilTheirKindChanges) {
    // Two devices share the name "Mic" and differ only in uid, so a list that merged devices by
    // name would fail the comparison.
    controls::set_audio_devices(
        {listed("Mic", "mic", 1), listed("Mic", "mic-2", 1), listed("Headset", "headset", 3)});
    controls::set_cameras({{"Cam A", "cam-a"}});

    const std::vector<std::string> audio = {"mic/Mic/1", "mic-2/Mic/1", "headset/Headset/3"};
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(uids_of(value_of(devices().get_audio_devices())), audio);
        EXPECT_EQ(uids_of(value_of(devices().get_video_devices())),
                  std::vector<std::string>{"cam-a/Cam A"});
    }
    EXPECT_EQ(engine_calls(engine_call::get_audio_devices), 1u);
    EXPECT_EQ(engine_calls(engine_call::get_camera_devices), 1u);

    // A camera that comes makes only the camera list stale.
    controls::set_cameras({{"Cam A", "cam-a"}, {"Cam B", "cam-b"}});
    // The engine's list is changed before the event fires, because the event only makes the cached
    // list stale; the new content comes from the engine call of the next read.
    fire_and_wait(zarvo::parla::video_device_added{{"Cam B", "cam-b"}},
                  "Video device added: Cam B, uid: cam-b");
    EXPECT_EQ(uids_of(value_of(devices().get_audio_devices())), audio);
    EXPECT_EQ(uids_of(value_of(devices().get_video_devices())),
              (std::vector<std::string>{"cam-a/Cam A", "cam-b/Cam B"}));
    EXPECT_EQ(engine_calls(engine_call::get_audio_devices), 1u);
    EXPECT_EQ(engine_calls(engine_call::get_camera_devices), 2u);

    // An audio device that goes makes only the audio list stale.
    controls::set_audio_devices({listed("Headset", "headset", 3)});
    fire_and_wait(zarvo::parla::audio_device_removed{"mic-2"}, "Audio device removed: mic-2");
    // The event named only "mic-2", yet "mic" is gone as well: the list is the engine's new
    // answer, not the cached one with a single entry taken out.
    EXPECT_EQ(uids_of(value_of(devices().get_audio_devices())),
              std::vector<std::string>{"headset/Headset/3"});
    EXPECT_EQ(uids_of(value_of(devices().get_video_devices())).size(), 2u);
    EXPECT_EQ(engine_calls(engine_call::get_audio_devices), 2u);
    EXPECT_EQ(engine_calls(engine_call::get_camera_devices), 2u);

    // The other two kinds of change.
    fire_and_wait(zarvo::parla::audio_device_added{hmx_device("Mic", "mic", 1)},
                  "Audio device added: Mic, uid: mic");
    fire_and_wait(zarvo::parla::video_device_removed{"cam-b"}, "Video device removed: cam-b");
    // The engine's lists have not changed since the last reads, so only the call counts can show
    // that both events took effect: each goes from 2 to 3.
    value_of(devices().get_audio_devices());
    value_of(devices().get_video_devices());
    EXPECT_EQ(engine_calls(engine_call::get_audio_devices), 3u);
    EXPECT_EQ(engine_calls(engine_call::get_camera_devices), 3u);
}

TEST_F(DeviceLists, AnEngineWithoutCamerasListsNone) {
    controls::set_cameras({});
    EXPECT_TRUE(value_of(devices().get_video_devices()).empty());
    // The second read matters: if an empty list were taken to mean "not fetched yet", it would ask
    // the engine again and the count would be 2.
    EXPECT_TRUE(value_of(devices().get_video_devices()).empty());
    EXPECT_EQ(engine_calls(engine_call::get_camera_devices), 1u) << "an empty list is cached too";
}

// The engine's answer may miss a device that came or went while it was asked: the read asks
// again and answers with the second list. The parameter: the audio list (true) or the cameras.
class DeviceListRace : public DeviceLists, public ::testing::WithParamInterface<bool> {};

// Both kinds are read, but only the parameter's kind is held and gets the removal. The other kind
// shows that the repeat stays confined to the list that changed.
TEST_P(DeviceListRace, ARemovalWhileTheEngineAnswersMakesTheReadAskAgain) {
    const bool audio = GetParam();
    controls::set_audio_devices({listed("Old Mic", "old", 1)});
    controls::set_cameras({{"Old Cam", "old"}});
    controls::call_hold held = controls::hold_next(audio ? engine_call::get_audio_devices
                                                         : engine_call::get_camera_devices);
    auto audio_read = devices().get_audio_devices();
    auto camera_read = devices().get_video_devices();
    // The removal must fall inside the engine call. Fired before the call was reached, it would
    // not test an answer that is already under way.
    ASSERT_TRUE(held.wait_until_reached(2000ms));

    controls::set_audio_devices({listed("New Mic", "new", 1)});
    controls::set_cameras({{"New Cam", "new"}});
    if (audio) {
        fire_and_wait(zarvo::parla::audio_device_removed{"old"}, "Audio device removed: old");
    } else {
        fire_and_wait(zarvo::parla::video_device_removed{"old"}, "Video device removed: old");
    }
    // Released only after the removal has been logged; otherwise the first answer could be
    // accepted before the manager knew of the change.
    held.release();

    const std::vector<std::string> audio_list = uids_of(value_of(std::move(audio_read)));
    const std::vector<std::string> cameras = uids_of(value_of(std::move(camera_read)));
    // Only the held kind has its content checked. Nothing orders the other read against the swap
    // of the lists, so it may see the old or the new one; its single engine call is certain either
    // way.
    if (audio) {
        EXPECT_EQ(audio_list, std::vector<std::string>{"new/New Mic/1"});
        // The held call and its repeat make two.
        EXPECT_EQ(engine_calls(engine_call::get_audio_devices), 2u);
        EXPECT_EQ(engine_calls(engine_call::get_camera_devices), 1u);
    } else {
        EXPECT_EQ(cameras, std::vector<std::string>{"new/New Cam"});
        EXPECT_EQ(engine_calls(engine_call::get_camera_devices), 2u);
        EXPECT_EQ(engine_calls(engine_call::get_audio_devices), 1u);
    }
    // The second list is the cached one now.
    value_of(devices().get_audio_devices());
    value_of(devices().get_video_devices());
    // Two calls for the held kind and one for the other give 3 for either parameter, so the sum
    // needs no branch; a further engine call by either last read would make it 4.
    EXPECT_EQ(engine_calls(engine_call::get_audio_devices) +
                  engine_calls(engine_call::get_camera_devices),
              3u);
}

// `Bool()` yields false and true; the lambda turns them into the readable test name suffixes
// "Cameras" and "Audio".
INSTANTIATE_TEST_SUITE_P(Kinds, DeviceListRace, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& kind) {
                             return kind.param ? "Audio" : "Cameras";
                         });

TEST_F(DeviceLists, AFailedReadFailsAloneAndTheNextReadAsksAgain) {
    // Both failures are armed before any read, with different texts, so an error that reached the
    // wrong kind of read would show.
    controls::throw_on_next(engine_call::get_audio_devices,
                            std::make_exception_ptr(internal::engine_error("no audio backend")));
    controls::throw_on_next(engine_call::get_camera_devices,
                            std::make_exception_ptr(internal::engine_error("no camera backend")));
    EXPECT_EQ(outcome_text(devices().get_audio_devices()), "no audio backend");
    EXPECT_EQ(outcome_text(devices().get_video_devices()), "no camera backend");

    EXPECT_EQ(value_of(devices().get_audio_devices()).size(), 2u);
    EXPECT_EQ(value_of(devices().get_video_devices()).size(), 1u);
    // The failed call and the successful one: a failure leaves nothing in the cache to answer the
    // next read.
    EXPECT_EQ(engine_calls(engine_call::get_audio_devices), 2u);
    EXPECT_EQ(engine_calls(engine_call::get_camera_devices), 2u);
}

// The engine's errors reach the application as the engine threw them.
TEST_F(DeviceLists, AFailedReadKeepsTheEnginesExceptionType) {
    controls::throw_on_next(engine_call::get_audio_devices,
                            std::make_exception_ptr(internal::engine_error("no audio backend")));
    // `future_of` stores the exception pointer in a promise and `get()` rethrows it on the test
    // thread, so the type can be checked here, which a comparison of texts cannot do.
    auto ended = parla_test::future_of(devices().get_audio_devices());
    EXPECT_THROW(ended.get(), internal::engine_error);
}

// The library goes while a read waits for the engine: the read fails, and its late list
// touches nothing of the manager that has gone.
TEST_F(DeviceLists, AReadInFlightWhenTheLibraryGoesFailsAsCancelled) {
    controls::call_hold held = controls::hold_next(engine_call::get_audio_devices);
    auto read = devices().get_audio_devices();
    ASSERT_TRUE(held.wait_until_reached(2000ms));

    zarvo::parla::sdk_impl& object = impl();
    std::thread destroyer = destroy_in_background();
    ASSERT_TRUE(factory_taken(object));
    // Released only once `factory_taken` has confirmed the library object's teardown; with an
    // earlier release the read could still complete normally with its list.
    held.release();
    EXPECT_EQ(outcome_text(std::move(read)), "Operation canceled: issuer shutting down");
    destroyer.join();
}

}  // namespace
