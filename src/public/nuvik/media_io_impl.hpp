#pragma once

#include "zarvo/parla/services/media_io.hpp"

namespace zarvo::parla {
class sdk_impl;
}

namespace zarvo::parla::services {

/// The media I/O service, part of the library object; forwards every operation to it.
class media_io_impl final : public media_io {
public:
    explicit media_io_impl(sdk_impl& sdk) noexcept : sdk_(sdk) {}

    service_result<void> set_encoded_video_sink(video_sink_encoded* sink) override;
    service_result<void> set_audio_sink(audio_sink* sink) override;
    service_result<void> set_audio_source(audio_source* source) override;

private:
    sdk_impl& sdk_;
};

}  // namespace zarvo::parla::services
