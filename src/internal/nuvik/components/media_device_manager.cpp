/*
 * Answers device questions from cached lists and follows device events to know when those lists
 * are stale. An added or removed device only raises the version of its kind; the next read sees
 * the mismatch, asks the engine and stores the list together with the version it was asked at.
 * Audio and cameras have separate versions, so a new camera leaves the audio list valid. The
 * current input, output and camera take another path: they are set and cleared by the "changed"
 * events alone, never by a list or a removal.
 */
#include "internal/nuvik/components/media_device_manager.hpp"

#include <utility>

#include "internal/nuvik/common/init_fault_hook.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/media/media_factory.hpp"

namespace nuvik {

using zarvo::parla::camera_device;
using zarvo::parla::hmx_device;

media_device_manager::media_device_manager(task_queue& sdk_queue, device_notifier& devices,
                                           media_factory& factory)
    : sdk_queue_(sdk_queue), devices_(devices), factory_(factory) {
    // Runs before the first registration: if it throws, the destructor does not run, and no
    // handler may be left pointing at this object.
    init_fault_hook::check(init_fault_hook::step::device_manager);
    devices_.get<zarvo::parla::audio_device_added>().add_handler(this);
    devices_.get<zarvo::parla::audio_device_removed>().add_handler(this);
    devices_.get<zarvo::parla::audio_device_changed>().add_handler(this);
    devices_.get<zarvo::parla::video_device_added>().add_handler(this);
    devices_.get<zarvo::parla::video_device_removed>().add_handler(this);
    devices_.get<zarvo::parla::video_device_changed>().add_handler(this);
}

media_device_manager::~media_device_manager() {
    // One call undoes all six registrations, since they share this address.
    devices_.remove_all_handlers(this);
}

async_result<std::vector<hmx_device>> media_device_manager::get_audio_devices() {
    // The versions start at 0 and 1, so the first read always goes to the engine.
    if (audio_seen_version_ == audio_current_version_) {
        return make_resolved<std::vector<hmx_device>>(audio_devices_);
    }
    return refresh_audio_devices();
}

async_result<std::vector<camera_device>> media_device_manager::get_camera_devices() {
    if (camera_seen_version_ == camera_current_version_) {
        return make_resolved<std::vector<camera_device>>(cameras_);
    }
    return refresh_camera_devices();
}

async_result<std::vector<hmx_device>> media_device_manager::refresh_audio_devices() {
    return guard_.protect()
        .then([this] {
            // Noted before the engine is asked, so that a change during the request shows. Asked
            // at version 3, a device added meanwhile makes it 4; the answer is dropped and the
            // engine is asked again at 4. Reads that come while a request is in flight each start
            // their own.
            const std::int64_t asked_at = audio_current_version_;
            return guard_.protect(factory_.get_audio_devices())
                .then([this, asked_at](std::vector<zarvo::parla::internal::hmx_device>&& listed)
                          -> async_result<std::vector<hmx_device>> {
                    if (audio_current_version_ != asked_at) {
                        // A device came or went while the engine answered: its list may miss it.
                        return refresh_audio_devices();
                    }
                    // Set only when a list is accepted. After a failure the versions still differ,
                    // which is what sends the next read to the engine.
                    audio_seen_version_ = asked_at;
                    // Each element is sliced to its device record; the engine's handle stays.
                    audio_devices_.assign(listed.begin(), listed.end());
                    return make_resolved<std::vector<hmx_device>>(audio_devices_);
                })
                .forward();
        })
        .forward();
}

async_result<std::vector<camera_device>> media_device_manager::refresh_camera_devices() {
    return guard_.protect()
        .then([this] {
            // The same scheme as for audio, on the camera's own version: the list is stored only
            // if no camera came or went since this point.
            const std::int64_t asked_at = camera_current_version_;
            return guard_.protect(factory_.get_camera_devices())
                .then([this, asked_at](std::vector<camera_device>&& listed)
                          -> async_result<std::vector<camera_device>> {
                    if (camera_current_version_ != asked_at) {
                        return refresh_camera_devices();
                    }
                    camera_seen_version_ = asked_at;
                    cameras_ = std::move(listed);
                    return make_resolved<std::vector<camera_device>>(cameras_);
                })
                .forward();
        })
        .forward();
}

void media_device_manager::on_event(const zarvo::parla::audio_device_added& event) {
    // The cached list is not edited here; it stays in place, unused, until a refresh replaces it.
    ++audio_current_version_;
    NUVIK_LOG_INFO << "Audio device added: " << event.device.name()
                   << ", uid: " << event.device.uid();
}

void media_device_manager::on_event(const zarvo::parla::audio_device_removed& event) {
    // The current input and output stay as they are, even if the removed device is one of them;
    // clearing them is left to the changed event.
    ++audio_current_version_;
    NUVIK_LOG_INFO << "Audio device removed: " << event.uid;
}

void media_device_manager::on_event(const zarvo::parla::audio_device_changed& event) {
    // Two directions are in play: the device's own, used when a device is gone, and the event's,
    // used when a new one becomes current.
    const int own_direction = event.device.direction();
    NUVIK_LOG_INFO << "Audio device changed " << event.device.name()
                   << " no_device:" << (event.no_device ? 1 : 0) << " direction: " << own_direction;
    // The two checks are independent, so a device with both direction bits clears the input and
    // the output at once.
    if (event.no_device) {
        // The device's own directions say which current devices are gone.
        if ((own_direction & hmx_device::input_direction) != 0 && current_input_) {
            current_input_.reset();
        }
        if ((own_direction & hmx_device::output_direction) != 0 && current_output_) {
            current_output_.reset();
        }
    } else if ((event.direction & hmx_device::input_direction) != 0) {
        // The input wins: a change for both directions sets the input only.
        current_input_ = event.device;
    } else if ((event.direction & hmx_device::output_direction) != 0) {
        // Reached only when the event's input bit is not set.
        current_output_ = event.device;
    }
}

void media_device_manager::on_event(const zarvo::parla::video_device_added& event) {
    ++camera_current_version_;
    NUVIK_LOG_INFO << "Video device added: " << event.device.display_name
                   << ", uid: " << event.device.unique_id;
}

void media_device_manager::on_event(const zarvo::parla::video_device_removed& event) {
    ++camera_current_version_;
    NUVIK_LOG_INFO << "Video device removed: " << event.uid;
}

void media_device_manager::on_event(const zarvo::parla::video_device_changed& event) {
    // An empty id is how the event says that no camera is in use; the stored camera is then
    // cleared.
    if (event.device.unique_id.empty()) {
        current_camera_.reset();
        NUVIK_LOG_INFO << "Video device changed: no device";
    } else {
        current_camera_ = event.device;
        NUVIK_LOG_INFO << "Video device changed: " << current_camera_->display_name;
    }
}

}  // namespace nuvik
