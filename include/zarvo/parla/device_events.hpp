#pragma once

#include <string>

#include "zarvo/parla/camera_device.hpp"
#include "zarvo/parla/media_engine_records.hpp"

/// Device event records. The media engine raises them; handlers registered with
/// `services::device_management::add_event_handler` receive them on the SDK thread, after the
/// library's own device bookkeeping.
namespace zarvo::parla {

/// An audio device appeared.
struct audio_device_added {
    hmx_device device;
};

/// An audio device went away.
struct audio_device_removed {
    std::string uid;  ///< the removed device's unique id
};

/// The current input and/or output audio device changed.
struct audio_device_changed {
    hmx_device device;
    /// No current device any more for the device's directions.
    bool no_device = false;
    /// Which current device changed: `hmx_device::input_direction`, `output_direction` or both.
    int direction = 0;
};

/// The media engine gave up waiting for an audio device.
struct audio_device_timeout_failure {};

/// A camera appeared.
struct video_device_added {
    camera_device device;
};

/// A camera went away.
struct video_device_removed {
    std::string uid;  ///< the removed camera's unique id
};

/// The current camera changed; an empty unique id means no camera.
struct video_device_changed {
    camera_device device;
};

}  // namespace zarvo::parla
