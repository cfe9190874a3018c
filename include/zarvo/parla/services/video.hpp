#pragma once

#include "zarvo/parla/camera_device.hpp"
#include "zarvo/parla/export.hpp"
#include "zarvo/parla/media_engine_records.hpp"
#include "zarvo/parla/service_result.hpp"

/// The video services, reached through `sdk::video()`. Every operation may be called from any
/// thread and returns at once; its result completes on the SDK thread. The frame handler and
/// the sink stay the application's: the library never deletes them, and the application keeps
/// them alive while they are in use.
namespace zarvo::parla::services {

/// The local participant's camera.
class ZARVO_PARLA_EXPORT local_video {
public:
    /// Selects the camera and hands its frames to `handler`; in a joined conference also sends
    /// the video. Needs the application's main loop to be running.
    virtual service_result<void> start(const camera_device& camera,
                                       video_frame_handler* handler) = 0;

    /// Stops the camera's frames and, in a joined conference, the video sent.
    virtual service_result<void> stop() = 0;

protected:
    // Part of the library object: never deleted through this interface.
    ~local_video() = default;
};

/// The remote participants' video.
class ZARVO_PARLA_EXPORT remote_video {
public:
    /// Chooses the sink that receives the remote video of the conferences joined from now on,
    /// and of the joined one.
    virtual service_result<void> set_video_sink(video_sink* sink) = 0;

protected:
    ~remote_video() = default;
};

/// The video service. Both accessors return the same object on every call, valid as long as the
/// `sdk` object lives.
class ZARVO_PARLA_EXPORT video {
public:
    virtual local_video& local() = 0;
    virtual remote_video& remote() = 0;

protected:
    ~video() = default;
};

}  // namespace zarvo::parla::services
