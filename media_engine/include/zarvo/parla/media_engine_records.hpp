#pragma once

#include <string>
#include <utility>

/// Records of the media engine library that reach the application: the audio device record, the
/// track events of a joined conference and the camera error event. The engine fills them; this
/// library moves them to the application's handlers unchanged and reads no field of the track
/// and camera error records.
namespace zarvo::parla {

/// An audio device as the media engine lists it.
class hmx_device {
public:
    /// Direction bit of a device that captures.
    static constexpr int input_direction = 1;
    /// Direction bit of a device that plays.
    static constexpr int output_direction = 2;

    hmx_device() = default;
    hmx_device(std::string name, std::string uid, int direction)
        : name_(std::move(name)), uid_(std::move(uid)), direction_(direction) {}

    /// The display name.
    const std::string& name() const noexcept { return name_; }
    /// The engine's unique id of the device.
    const std::string& uid() const noexcept { return uid_; }
    /// The direction bits: `input_direction`, `output_direction` or both.
    int direction() const noexcept { return direction_; }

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
