#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "internal/async/async_guard.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "zarvo/parla/camera_device.hpp"
#include "zarvo/parla/device_events.hpp"
#include "zarvo/parla/media_engine_records.hpp"

namespace nuvik {

class media_factory;

/// What the library knows about the audio devices and cameras between the application's
/// questions, one per library object, used on the SDK thread only: a cached list of each kind,
/// fetched through the media factory and kept until a device of that kind is added or
/// removed, and the current input device, output device and camera as the engine last
/// announced them on the device notifier. It raises no events of its own; the application's
/// device handlers, registered later, run right after the manager's.
class media_device_manager {
public:
    /// Registers the manager's handlers on `devices` under the manager's address, in slot
    /// order: audio added, removed, changed, then video added, removed, changed.
    media_device_manager(task_queue& sdk_queue, device_notifier& devices, media_factory& factory);
    /// Removes the manager's handlers (`devices` must still exist), then closes its guard: a
    /// read still in flight fails with `async_operation_canceled` "issuer shutting down" and
    /// its continuation touches nothing of the manager.
    ~media_device_manager();

    media_device_manager(const media_device_manager&) = delete;
    media_device_manager& operator=(const media_device_manager&) = delete;

    /// The audio devices in the engine's order: the cached list while no audio device was added
    /// or removed since it was fetched, else a fresh one from the engine. Fails with the
    /// factory's error, and the next read asks the engine again.
    async_result<std::vector<zarvo::parla::hmx_device>> get_audio_devices();
    /// The cameras, cached in the same way.
    async_result<std::vector<zarvo::parla::camera_device>> get_camera_devices();

    std::optional<zarvo::parla::hmx_device> get_current_audio_input_device() const {
        return current_input_;
    }
    std::optional<zarvo::parla::hmx_device> get_current_audio_output_device() const {
        return current_output_;
    }
    std::optional<zarvo::parla::camera_device> get_current_camera_device() const {
        return current_camera_;
    }

    // The device notifier's handlers; each writes one info line.
    void on_event(const zarvo::parla::audio_device_added& event);
    void on_event(const zarvo::parla::audio_device_removed& event);
    void on_event(const zarvo::parla::audio_device_changed& event);
    void on_event(const zarvo::parla::video_device_added& event);
    void on_event(const zarvo::parla::video_device_removed& event);
    void on_event(const zarvo::parla::video_device_changed& event);

private:
    /// Asks the engine for a list under the guard; when a device of the kind was added or
    /// removed before the list arrived, asks again and answers with that list.
    async_result<std::vector<zarvo::parla::hmx_device>> refresh_audio_devices();
    async_result<std::vector<zarvo::parla::camera_device>> refresh_camera_devices();

    // A cached list is valid while its seen version equals its current version; the current
    // version grows by one per added or removed device of its kind.
    std::int64_t audio_seen_version_ = 0;
    std::int64_t audio_current_version_ = 1;
    std::vector<zarvo::parla::hmx_device> audio_devices_;
    std::optional<zarvo::parla::hmx_device> current_input_;
    std::optional<zarvo::parla::hmx_device> current_output_;
    std::int64_t camera_seen_version_ = 0;
    std::int64_t camera_current_version_ = 1;
    std::vector<zarvo::parla::camera_device> cameras_;
    std::optional<zarvo::parla::camera_device> current_camera_;
    [[maybe_unused]] task_queue& sdk_queue_;  // where all of it runs
    device_notifier& devices_;
    media_factory& factory_;
    async_guard guard_;  // destroyed first: no continuation runs once the manager goes
};

}  // namespace nuvik
