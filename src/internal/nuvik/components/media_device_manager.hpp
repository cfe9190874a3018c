#pragma once

#include <optional>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "zarvo/parla/camera_device.hpp"
#include "zarvo/parla/device_events.hpp"
#include "zarvo/parla/media_engine_records.hpp"

namespace nuvik {

class media_factory;

/// What the library knows about the audio devices and cameras between the application's
/// questions, one per library object, used on the SDK thread only. It follows the current
/// devices from the device events on the device notifier.
///
/// For now the manager keeps the current devices; the cached device lists, fetched through the
/// media factory, come with the device layer behind this same interface.
class media_device_manager {
public:
    /// Registers the manager's handlers on `devices` under the manager's address.
    media_device_manager(task_queue& sdk_queue, device_notifier& devices, media_factory& factory);
    /// Removes the manager's handlers; `devices` must still exist.
    ~media_device_manager();

    media_device_manager(const media_device_manager&) = delete;
    media_device_manager& operator=(const media_device_manager&) = delete;

    std::optional<zarvo::parla::hmx_device> get_current_audio_input_device() const {
        return current_input_;
    }
    std::optional<zarvo::parla::hmx_device> get_current_audio_output_device() const {
        return current_output_;
    }
    std::optional<zarvo::parla::camera_device> get_current_camera_device() const {
        return current_camera_;
    }

    void on_event(const zarvo::parla::audio_device_changed& event);
    void on_event(const zarvo::parla::video_device_changed& event);

private:
    std::optional<zarvo::parla::hmx_device> current_input_;
    std::optional<zarvo::parla::hmx_device> current_output_;
    std::optional<zarvo::parla::camera_device> current_camera_;
    device_notifier& devices_;
};

}  // namespace nuvik
