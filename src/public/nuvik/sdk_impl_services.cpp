// The operations of the services that the library object implements itself. Those of the
// subsystems that are not part of this build yet fail their result on the SDK thread.
#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/components/media_device_manager.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla {

service_result<void> sdk_impl::send(const std::string& /*message*/) {
    return not_available<void>("conference::send");
}

service_result<void> sdk_impl::mute(bool /*muted*/) {
    return not_available<void>("conference::mute");
}

service_result<void> sdk_impl::remote_mute(bool /*muted*/, const std::string& /*participant_id*/) {
    return not_available<void>("conference::remote_mute");
}

service_result<void> sdk_impl::mute_output(bool /*muted*/) {
    return not_available<void>("conference::mute_output");
}

service_result<void> sdk_impl::update_spatial_audio_configuration(
    spatial_audio_batch_update&& /*batch*/) {
    return not_available<void>("conference::update_spatial_audio_configuration");
}

service_result<void> sdk_impl::set_spatial_position(const std::string& /*participant_id*/,
                                                    const spatial_position& /*position*/) {
    return not_available<void>("conference::set_spatial_position");
}

service_result<void> sdk_impl::set_spatial_direction(const spatial_direction& /*direction*/) {
    return not_available<void>("conference::set_spatial_direction");
}

service_result<void> sdk_impl::set_spatial_environment(const spatial_scale& /*scale*/,
                                                       const spatial_position& /*forward*/,
                                                       const spatial_position& /*up*/,
                                                       const spatial_position& /*right*/) {
    return not_available<void>("conference::set_spatial_environment");
}

service_result<void> sdk_impl::decline_invitation(const std::string& /*conference_id*/) {
    return not_available<void>("conference::decline_invitation");
}

service_result<float> sdk_impl::get_audio_level(const std::string& /*participant_id*/) {
    return not_available<float>("conference::get_audio_level");
}

service_result<std::vector<audio_level>> sdk_impl::get_all_audio_levels() {
    return not_available<std::vector<audio_level>>("conference::get_all_audio_levels");
}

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
