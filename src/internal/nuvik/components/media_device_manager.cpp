#include "internal/nuvik/components/media_device_manager.hpp"

#include "internal/nuvik/common/init_fault_hook.hpp"

namespace nuvik {

// The queue and the factory serve the device lists, which come with the device layer.
media_device_manager::media_device_manager(task_queue& /*sdk_queue*/, device_notifier& devices,
                                           media_factory& /*factory*/)
    : devices_(devices) {
    init_fault_hook::check(init_fault_hook::step::device_manager);
    devices_.get<zarvo::parla::audio_device_changed>().add_handler(this);
    devices_.get<zarvo::parla::video_device_changed>().add_handler(this);
}

media_device_manager::~media_device_manager() {
    devices_.remove_all_handlers(this);
}

void media_device_manager::on_event(const zarvo::parla::audio_device_changed& event) {
    using zarvo::parla::hmx_device;
    if (event.no_device) {
        // The device's own directions say which current devices are gone.
        if ((event.device.direction() & hmx_device::input_direction) != 0) {
            current_input_.reset();
        }
        if ((event.device.direction() & hmx_device::output_direction) != 0) {
            current_output_.reset();
        }
    } else if ((event.direction & hmx_device::input_direction) != 0) {
        current_input_ = event.device;
    } else if ((event.direction & hmx_device::output_direction) != 0) {
        current_output_ = event.device;
    }
}

void media_device_manager::on_event(const zarvo::parla::video_device_changed& event) {
    if (event.device.unique_id.empty()) {
        current_camera_.reset();
    } else {
        current_camera_ = event.device;
    }
}

}  // namespace nuvik
