/*
 * Passes each video operation straight to the library object and returns its result unchanged; the
 * services keep a plain reference, so that object must outlive them.
 */
#include "public/nuvik/video_impl.hpp"

#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla::services {

service_result<void> local_video_impl::start(const camera_device& camera,
                                             video_frame_handler* handler) {
    return sdk_.start_video(camera, handler);
}

service_result<void> local_video_impl::stop() {
    return sdk_.stop_video();
}

service_result<void> remote_video_impl::set_video_sink(video_sink* sink) {
    return sdk_.set_video_sink(sink);
}

}  // namespace zarvo::parla::services
