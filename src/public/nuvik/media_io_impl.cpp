/*
 * Passes the application's media sinks and source to the library object as plain pointers, null
 * included, and returns its result; nothing is checked or kept here.
 */
#include "public/nuvik/media_io_impl.hpp"

#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla::services {

service_result<void> media_io_impl::set_encoded_video_sink(video_sink_encoded* sink) {
    return sdk_.set_video_sink_encoded(sink);
}

service_result<void> media_io_impl::set_audio_sink(audio_sink* sink) {
    return sdk_.set_audio_sink(sink);
}

service_result<void> media_io_impl::set_audio_source(audio_source* source) {
    return sdk_.set_audio_source(source);
}

}  // namespace zarvo::parla::services
