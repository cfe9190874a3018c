#pragma once

#include <string>

#include "zarvo/parla/media_engine_export.hpp"

/// Records of the media engine library that reach the application: the audio device record, the
/// track events of a joined conference and the camera error event. The engine fills them; this
/// library moves them to the application's handlers unchanged and reads no field of the track
/// and camera error records.
namespace zarvo::parla {

/// An audio device as the media engine lists it. Its operations live in the media engine
/// library, so copies made by the application, the SDK and the engine are the engine's own.
class ZARVO_PARLA_MEDIA_EXPORT hmx_device {
public:
    /// Direction bit of a device that captures.
    static constexpr int input_direction = 1;
    /// Direction bit of a device that plays.
    static constexpr int output_direction = 2;

    hmx_device() noexcept;
    hmx_device(std::string name, std::string uid, int direction) noexcept;
    hmx_device(const hmx_device& other);
    hmx_device(hmx_device&& other) noexcept;
    hmx_device& operator=(const hmx_device& other);
    hmx_device& operator=(hmx_device&& other) noexcept;
    ~hmx_device();

    /// The display name.
    const std::string& name() const noexcept;
    /// The engine's unique id of the device.
    const std::string& uid() const noexcept;
    /// The direction bits: `input_direction`, `output_direction` or both.
    int direction() const noexcept;

private:
    std::string name_;
    std::string uid_;
    int direction_ = 0;
};

/// A remote video track of a joined conference.
struct video_track {
    std::string participant_id;  ///< the participant that sends the track
    std::string stream_id;
    std::string track_id;
    std::string label;
    bool is_remote = false;
    bool is_screenshare = false;
    bool is_active = false;
};

/// A video track became available.
struct video_track_added : video_track {};

/// A video track ended.
struct video_track_removed : video_track {};

/// A remote audio track of a joined conference.
struct audio_track {
    std::string participant_id;  ///< the participant that sends the track
    std::string stream_id;
    std::string track_id;
    bool is_remote = false;
};

/// An audio track became available.
struct audio_track_added : audio_track {};

/// An audio track ended.
struct audio_track_removed : audio_track {};

/// A camera failed. No handler registration exists for it.
struct video_device_error {
    std::string uid;  ///< the camera's unique id
    std::string name;
    std::string description;
    int error_code = 0;
};

/// Interfaces of the application's own media objects, which the engine calls. The library only
/// hands their addresses to the engine and never owns or deletes them.
class video_frame_handler;
class video_sink;
class video_sink_encoded;
class audio_sink;
class audio_source;

}  // namespace zarvo::parla
