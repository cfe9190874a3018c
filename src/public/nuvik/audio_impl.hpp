#pragma once

#include <string>
#include <variant>

#include "zarvo/parla/services/audio.hpp"

namespace zarvo::parla {
class sdk_impl;
}

namespace zarvo::parla::services {

/// The local audio service, part of the library object; forwards every operation to it.
class local_audio_impl final : public local_audio {
public:
    explicit local_audio_impl(sdk_impl& sdk) noexcept : sdk_(sdk) {}

    service_result<void> start() override;
    service_result<void> stop() override;
    service_result<void> set_capture_mode(const audio_capture_mode::unprocessed& mode) override;
    service_result<void> set_capture_mode(const audio_capture_mode::standard& mode) override;
    service_result<std::variant<audio_capture_mode::unprocessed, audio_capture_mode::standard>>
    get_capture_mode() override;

private:
    sdk_impl& sdk_;
};

/// The remote audio service, part of the library object; forwards every operation to it.
class remote_audio_impl final : public remote_audio {
public:
    explicit remote_audio_impl(sdk_impl& sdk) noexcept : sdk_(sdk) {}

    service_result<void> start(const std::string& participant_id) override;
    service_result<void> stop(const std::string& participant_id) override;

private:
    sdk_impl& sdk_;
};

/// The audio service of the library object, holding the local and the remote one.
class audio_impl final : public audio {
public:
    explicit audio_impl(sdk_impl& sdk) noexcept : local_(sdk), remote_(sdk) {}

    local_audio& local() override { return local_; }
    remote_audio& remote() override { return remote_; }

private:
    local_audio_impl local_;
    remote_audio_impl remote_;
};

}  // namespace zarvo::parla::services
