#pragma once

#include "zarvo/parla/services/video.hpp"

namespace zarvo::parla {
class sdk_impl;
}

namespace zarvo::parla::services {

/// The local video service, part of the library object; forwards every operation to it.
class local_video_impl final : public local_video {
public:
    explicit local_video_impl(sdk_impl& sdk) noexcept : sdk_(sdk) {}

    service_result<void> start(const camera_device& camera, video_frame_handler* handler) override;
    service_result<void> stop() override;

private:
    sdk_impl& sdk_;
};

/// The remote video service, part of the library object; forwards every operation to it.
class remote_video_impl final : public remote_video {
public:
    explicit remote_video_impl(sdk_impl& sdk) noexcept : sdk_(sdk) {}

    service_result<void> set_video_sink(video_sink* sink) override;

private:
    sdk_impl& sdk_;
};

/// The video service of the library object, holding the local and the remote one.
class video_impl final : public video {
public:
    explicit video_impl(sdk_impl& sdk) noexcept : local_(sdk), remote_(sdk) {}

    local_video& local() override { return local_; }
    remote_video& remote() override { return remote_; }

private:
    local_video_impl local_;
    remote_video_impl remote_;
};

}  // namespace zarvo::parla::services
