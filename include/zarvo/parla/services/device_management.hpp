#pragma once

#include <optional>
#include <vector>

#include "zarvo/parla/camera_device.hpp"
#include "zarvo/parla/device_events.hpp"
#include "zarvo/parla/event_handler_connection.hpp"
#include "zarvo/parla/export.hpp"
#include "zarvo/parla/media_engine_records.hpp"
#include "zarvo/parla/service_result.hpp"

namespace zarvo::parla::services {

/// The device-management service: the audio devices and cameras the media engine sees, the
/// preferred audio devices, and the device events. Reached through `sdk::device_management()`.
///
/// Every operation may be called from any thread and returns at once; its result completes on
/// the SDK thread. Event handlers run on the SDK thread.
class ZARVO_PARLA_EXPORT device_management {
public:
    /// Makes a capturing device the preferred input. Fails when the device cannot capture or
    /// the engine refuses it.
    virtual service_result<void> set_preferred_input_audio_device(const hmx_device& device) = 0;

    /// Makes a playing device the preferred output. Fails when the device cannot play or the
    /// engine refuses it.
    virtual service_result<void> set_preferred_output_audio_device(const hmx_device& device) = 0;

    /// Resolves with the audio devices, in the engine's order.
    virtual service_result<std::vector<hmx_device>> get_audio_devices() = 0;

    /// Resolves with the current input device, empty when there is none.
    virtual service_result<std::optional<hmx_device>> get_current_audio_input_device() = 0;

    /// Resolves with the current output device, empty when there is none.
    virtual service_result<std::optional<hmx_device>> get_current_audio_output_device() = 0;

    /// Resolves with the cameras.
    virtual service_result<std::vector<camera_device>> get_video_devices() = 0;

    /// Resolves with the current camera, empty when there is none.
    virtual service_result<std::optional<camera_device>> get_current_video_device() = 0;

    /// Registers a handler of one event type. The result completes on the SDK thread once the
    /// handler is registered; from then on it receives every event of its type, until
    /// `event_handler_connection::disconnect`.
    virtual connection_result add_event_handler(event_handler<audio_device_added>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<audio_device_removed>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<audio_device_changed>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<video_device_added>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<video_device_removed>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<video_device_changed>&& handler) = 0;
    virtual connection_result add_event_handler(
        event_handler<audio_device_timeout_failure>&& handler) = 0;

protected:
    // Part of the library object: never deleted through this interface.
    ~device_management() = default;
};

}  // namespace zarvo::parla::services
