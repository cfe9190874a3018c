#include "public/nuvik/video_impl.hpp"

#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla::services {

service_result<void> local_video_impl::start(const camera_device& /*camera*/,
                                             video_frame_handler* /*handler*/) {
    return sdk_.not_available<void>("local_video::start");
}

service_result<void> local_video_impl::stop() {
    return sdk_.not_available<void>("local_video::stop");
}

service_result<void> remote_video_impl::set_video_sink(video_sink* /*sink*/) {
    return sdk_.not_available<void>("remote_video::set_video_sink");
}

}  // namespace zarvo::parla::services
