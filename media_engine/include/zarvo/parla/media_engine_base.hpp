#pragma once

#include <memory>
#include <vector>

#include "zarvo/parla/camera_device.hpp"
#include "zarvo/parla/device_events.hpp"
#include "zarvo/parla/log_level.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/media_engine_export.hpp"
#include "zarvo/parla/media_engine_records.hpp"

namespace zarvo::parla::internal {

/// The engine core: the process-wide part of the media engine that owns the audio devices and
/// the cameras, shared by the engine instance of every conference (`media_engine::create`).
///
/// Its operations may be called from one thread at a time; the SDK calls them on its media
/// queue. The core reports device changes to its `device_listener` on a thread of its own,
/// one event at a time, and stops that thread before its destructor returns, so the listener
/// must outlive the core only.
class ZARVO_PARLA_MEDIA_EXPORT media_engine_base {
public:
    /// Receives the core's device events. Called on the core's own thread, never inside one of
    /// the core's operations; an implementation returns quickly.
    class ZARVO_PARLA_MEDIA_EXPORT device_listener {
    public:
        virtual ~device_listener();

        virtual void handle_event(audio_device_added&& event) = 0;
        virtual void handle_event(audio_device_removed&& event) = 0;
        virtual void handle_event(audio_device_changed&& event) = 0;
        virtual void handle_event(audio_device_timeout_failure&& event) = 0;
        virtual void handle_event(video_device_added&& event) = 0;
        virtual void handle_event(video_device_removed&& event) = 0;
        virtual void handle_event(video_device_changed&& event) = 0;
        virtual void handle_event(video_device_error&& event) = 0;

    protected:
        device_listener() = default;
        device_listener(const device_listener&) = default;
        device_listener& operator=(const device_listener&) = default;
    };

    /// Starts the engine core. `listener` is kept by reference; `level` sets how much the
    /// engine logs; `dnr` names the noise-reduction plug-in, or holds two empty paths to run
    /// without it. Throws `engine_error` when the core cannot start.
    static std::shared_ptr<media_engine_base> create(device_listener& listener, log_level level,
                                                     dnr_paths&& dnr);

    virtual ~media_engine_base();

    /// The audio devices, inputs and outputs, in the engine's order.
    virtual std::vector<internal::hmx_device> get_audio_devices() = 0;
    /// Captures from `device` from now on: true when the engine knows it as an input. The
    /// engine then announces the new current device with `audio_device_changed`.
    virtual bool set_preferred_input_audio_device(const zarvo::parla::hmx_device& device) = 0;
    /// Plays to `device` from now on: true when the engine knows it as an output, announced
    /// like the input.
    virtual bool set_preferred_output_audio_device(const zarvo::parla::hmx_device& device) = 0;
    /// The cameras, in the engine's order.
    virtual std::vector<camera_device> get_camera_devices() = 0;
    /// Captures video from `camera`, announced with `video_device_changed`; an unknown camera
    /// is reported with `video_device_error`. An empty unique id selects no camera.
    virtual void set_camera(const camera_device& camera) = 0;
    /// Hands the local camera's frames to `handler` (borrowed, may be null to stop).
    virtual void set_video_frame_handler(video_frame_handler* handler) = 0;

protected:
    media_engine_base() = default;
    media_engine_base(const media_engine_base&) = default;
    media_engine_base& operator=(const media_engine_base&) = default;
};

}  // namespace zarvo::parla::internal
