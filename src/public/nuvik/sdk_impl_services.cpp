// The device-management operations, which the library object implements itself.
#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/components/media_device_manager.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla {

// The device-management service: the preferred devices through the media factory, the lists
// and the current devices through the device manager.

service_result<void> sdk_impl::set_preferred_input_audio_device(const hmx_device& device) {
    return post([this, device] { return media().set_preferred_input_audio_device(device); });
}

service_result<void> sdk_impl::set_preferred_output_audio_device(const hmx_device& device) {
    return post([this, device] { return media().set_preferred_output_audio_device(device); });
}

service_result<std::vector<hmx_device>> sdk_impl::get_audio_devices() {
    return post([this] { return devices().get_audio_devices(); });
}

service_result<std::optional<hmx_device>> sdk_impl::get_current_audio_input_device() {
    return post([this] { return devices().get_current_audio_input_device(); });
}

service_result<std::optional<hmx_device>> sdk_impl::get_current_audio_output_device() {
    return post([this] { return devices().get_current_audio_output_device(); });
}

service_result<std::vector<camera_device>> sdk_impl::get_video_devices() {
    return post([this] { return devices().get_camera_devices(); });
}

service_result<std::optional<camera_device>> sdk_impl::get_current_video_device() {
    return post([this] { return devices().get_current_camera_device(); });
}

}  // namespace zarvo::parla
