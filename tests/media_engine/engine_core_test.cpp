// The engine core: its virtual devices, the devices chosen among them and its device events.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media_engine/engine_fixture.hpp"

namespace media_engine_test {
namespace {

using namespace std::chrono_literals;
using zarvo::parla::camera_device;
using zarvo::parla::hmx_device;

class EngineCore : public engine_fixture {};

TEST_F(EngineCore, ListsOneInputOneOutputAndOneCamera) {
    const auto audio = core->get_audio_devices();
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].direction(), hmx_device::input_direction);
    EXPECT_EQ(audio[1].direction(), hmx_device::output_direction);
    EXPECT_NE(audio[0].uid(), audio[1].uid());
    EXPECT_FALSE(audio[0].name().empty());
    const auto cameras = core->get_camera_devices();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_FALSE(cameras[0].unique_id.empty());
}

// Choosing a listed device announces it as current, once, from the core's own thread; a
// device of the wrong direction or an unknown one is refused without an event.
TEST_F(EngineCore, AnnouncesChosenAudioDevices) {
    const auto audio = core->get_audio_devices();
    const hmx_device& input = audio[0];
    const hmx_device& output = audio[1];

    EXPECT_FALSE(core->set_preferred_input_audio_device(output));
    EXPECT_FALSE(core->set_preferred_output_audio_device(input));
    EXPECT_FALSE(core->set_preferred_input_audio_device(hmx_device("Other", "other", 3)));
    EXPECT_TRUE(core->set_preferred_input_audio_device(input));
    EXPECT_TRUE(core->set_preferred_input_audio_device(input));  // already current: no event
    EXPECT_TRUE(core->set_preferred_output_audio_device(output));

    ASSERT_TRUE(devices.wait_for(2));
    std::this_thread::sleep_for(20ms);
    const auto events = devices.events();
    ASSERT_EQ(events.size(), 2u);
    const auto& first = std::get<zarvo::parla::audio_device_changed>(events[0].event);
    EXPECT_EQ(first.device.uid(), input.uid());
    EXPECT_FALSE(first.no_device);
    EXPECT_EQ(first.direction, hmx_device::input_direction);
    const auto& second = std::get<zarvo::parla::audio_device_changed>(events[1].event);
    EXPECT_EQ(second.device.uid(), output.uid());
    EXPECT_EQ(second.direction, hmx_device::output_direction);
    EXPECT_NE(events[0].thread, std::this_thread::get_id());

    const auto state = testing::core_state();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->preferred_input_uid, input.uid());
    EXPECT_EQ(state->preferred_output_uid, output.uid());
}

TEST_F(EngineCore, AnnouncesTheCameraOrItsError) {
    const camera_device camera = core->get_camera_devices()[0];
    core->set_camera(camera);
    core->set_camera({"Gone", "no-such-camera"});
    core->set_camera({});
    ASSERT_TRUE(devices.wait_for(3));
    const auto events = devices.events();
    EXPECT_EQ(std::get<zarvo::parla::video_device_changed>(events[0].event).device.unique_id,
              camera.unique_id);
    const auto& error = std::get<zarvo::parla::video_device_error>(events[1].event);
    EXPECT_EQ(error.uid, "no-such-camera");
    EXPECT_EQ(error.name, "Gone");
    EXPECT_FALSE(error.description.empty());
    EXPECT_TRUE(
        std::get<zarvo::parla::video_device_changed>(events[2].event).device.unique_id.empty());
    EXPECT_TRUE(testing::core_state()->camera_uid.empty());

    int handler = 0;
    core->set_video_frame_handler(reinterpret_cast<zarvo::parla::video_frame_handler*>(&handler));
    EXPECT_EQ(static_cast<const void*>(testing::core_state()->frame_handler), &handler);
}

// The lists a test gives replace the virtual devices for the live core at once, and `reset`
// brings the virtual ones back.
TEST_F(EngineCore, ListsWhatTheTestGivesUntilReset) {
    testing::set_audio_devices({internal::hmx_device(hmx_device("Mic A", "a", 1), 7),
                                internal::hmx_device(hmx_device("Mic A", "b", 3), 8),
                                internal::hmx_device(hmx_device("Speakers", "c", 2), 9)});
    testing::set_cameras({});
    const auto audio = core->get_audio_devices();
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[1].uid(), "b");
    EXPECT_EQ(audio[1].direction(), 3);
    EXPECT_EQ(audio[1].native_handle, 8);
    EXPECT_TRUE(core->get_camera_devices().empty());
    // A device with both directions may be chosen as either.
    EXPECT_TRUE(core->set_preferred_input_audio_device(audio[1]));
    EXPECT_TRUE(core->set_preferred_output_audio_device(audio[1]));

    testing::reset();
    EXPECT_EQ(core->get_audio_devices().size(), 2u);
    EXPECT_EQ(core->get_camera_devices().size(), 1u);
}

TEST_F(EngineCore, RefusesOneListedDeviceWhenAsked) {
    const auto audio = core->get_audio_devices();
    testing::refuse_next_preferred_device();
    EXPECT_FALSE(core->set_preferred_input_audio_device(audio[0]));
    EXPECT_TRUE(testing::core_state()->preferred_input_uid.empty());
    // The refusal is used up: the same device is taken next time, and only that is announced.
    EXPECT_TRUE(core->set_preferred_input_audio_device(audio[0]));
    ASSERT_TRUE(devices.wait_for(1));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(devices.events().size(), 1u);
    EXPECT_EQ(testing::core_state()->preferred_input_uid, audio[0].uid());
}

// Every statistics read names the devices in use; a list without a device of a direction
// leaves that label empty.
TEST_F(EngineCore, StatisticsNameTheDevicesInUseWhateverTheList) {
    struct case_row {
        const char* name;
        std::vector<internal::hmx_device> listed;
        std::string input_label;
        std::string output_label;
    };
    const std::vector<case_row> rows = {
        {"none", {}, "", ""},
        {"one output", {internal::hmx_device(hmx_device("Speakers", "s", 2), 1)}, "", "Speakers"},
        {"one with both",
         {internal::hmx_device(hmx_device("Headset", "h", 3), 1)},
         "Headset",
         "Headset"},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::set_audio_devices(row.listed);
        const internal::telemetry_data sample = engine->get_telemetry_stats({});
        EXPECT_EQ(sample.devices.audio_input_label, row.input_label);
        EXPECT_EQ(sample.devices.audio_output_label, row.output_label);
    }
}

TEST(EngineCoreStart, KeepsItsLevelAndPlugInPaths) {
    testing::reset();
    device_recorder devices;
    auto core = internal::media_engine_base::create(devices, zarvo::parla::log_level::debug,
                                                    {"/opt/libhmdnr.so", "/opt/model.dnr"});
    const auto state = testing::core_state();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->level, zarvo::parla::log_level::debug);
    EXPECT_EQ(state->dnr.library_path, "/opt/libhmdnr.so");
    EXPECT_EQ(state->dnr.model_path, "/opt/model.dnr");
}

// The device record is the engine's: copies made outside it keep every field.
TEST(EngineDeviceRecord, ElementSlicesToTheDeviceRecord) {
    const internal::hmx_device element(hmx_device("Mic", "mic-1", 1), 42);
    const hmx_device device = element;
    EXPECT_EQ(device.name(), "Mic");
    EXPECT_EQ(device.uid(), "mic-1");
    EXPECT_EQ(device.direction(), 1);
    EXPECT_EQ(element.native_handle, 42);
}

}  // namespace
}  // namespace media_engine_test
