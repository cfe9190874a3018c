/*
 * Implements the engine core on virtual devices: it lists them, remembers which are chosen and
 * tells the listener about changes. The calls of the base interface log themselves through
 * enter(), where the registry can hold them or make them throw. A choice is looked up by unique id
 * in the current list, stored under mutex_, and then posted as an event to thread_, on which the
 * listener runs. Lists come from the registry and are read without mutex_ held, because the
 * registry takes its own lock before a core's.
 */
#include "engine_core.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "call_arguments.hpp"

namespace parla_media {

namespace {

using zarvo::parla::camera_device;
using zarvo::parla::hmx_device;
namespace internal = zarvo::parla::internal;

// Each device has a single direction bit, so the microphone can be chosen for input alone and the
// speakers for output alone. The last argument is the native handle.
std::vector<internal::hmx_device> virtual_audio_devices() {
    return {
        internal::hmx_device(
            hmx_device("Virtual Microphone", "virtual-microphone", hmx_device::input_direction), 1),
        internal::hmx_device(
            hmx_device("Virtual Speakers", "virtual-speakers", hmx_device::output_direction), 2),
    };
}

std::vector<camera_device> virtual_cameras() {
    return {{"Virtual Camera", "virtual-camera"}};
}

}  // namespace

engine_core::engine_core(device_listener& listener, zarvo::parla::log_level level,
                         internal::dnr_paths&& dnr)
    : listener_(listener),
      level_(level),
      dnr_(std::move(dnr)),
      virtual_audio_devices_(virtual_audio_devices()),
      virtual_cameras_(virtual_cameras()),
      thread_("hmx_devices") {
    // Registration comes last, when every member is built, because from here on tests can reach
    // the core through the registry from their own threads.
    id_ = registry::instance().add_core(*this);
}

engine_core::~engine_core() {
    // Ends once the thread has been joined.
    const entered_call destroying =
        registry::instance().log(testing::engine_call::core_destroy, id_, {});
    // Leaving the registry before the thread stops keeps tests from reaching a core that is being
    // torn down.
    registry::instance().remove_core(id_);
    // Queued events are dropped and a running callback is waited for, so the listener is not
    // called once the destructor returns. stop() must not run on the thread itself, so a listener
    // may not release the last reference to the core from a callback.
    thread_.stop();
}

// Callers keep the result in a local until they return, because the call counts as running for as
// long as that object lives.
entered_call engine_core::enter(testing::engine_call call, std::string arguments) const {
    return registry::instance().enter(call, id_, std::move(arguments));
}

// The virtual list is what the registry falls back to when no test has set one.
std::vector<internal::hmx_device> engine_core::listed_audio_devices() const {
    return registry::instance().audio_devices(virtual_audio_devices_);
}

std::vector<camera_device> engine_core::listed_cameras() const {
    return registry::instance().cameras(virtual_cameras_);
}

// The list as it was when the call began, also when the call is held.
std::vector<internal::hmx_device> engine_core::get_audio_devices() {
    std::vector<internal::hmx_device> listed = listed_audio_devices();
    const entered_call entered = enter(testing::engine_call::get_audio_devices, {});
    return listed;
}

// Only the uid of the given device counts; its name and direction are ignored. Asking for
// "virtual-speakers" as input finds the uid, but 2 & 1 is 0, so the result is false and the
// earlier choice stays. A device with both bits, 3, fits either direction.
bool engine_core::prefer(const hmx_device& device, int direction,
                         std::optional<hmx_device>& chosen) {
    const std::vector<internal::hmx_device> devices = listed_audio_devices();
    const auto listed = std::find_if(devices.begin(), devices.end(), [&](const hmx_device& d) {
        return d.uid() == device.uid() && (d.direction() & direction) != 0;
    });
    // The refusal is asked for only after the device was found, so an unknown device does not use
    // up a refusal meant for the next valid choice.
    if (listed == devices.end() || registry::instance().take_preferred_device_refusal()) {
        return false;
    }
    // Binding to the base type leaves the native handle behind: the stored choice and the event
    // carry the plain device record.
    const hmx_device& taken = *listed;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Choosing the current device again succeeds without an event, and the stored record is
        // not refreshed.
        if (chosen && chosen->uid() == taken.uid()) {
            return true;
        }
        chosen = taken;
    }
    // `taken` refers to the local list, not to the stored choice, so it can be read after
    // unlocking.
    report(zarvo::parla::audio_device_changed{taken, false, direction});
    return true;
}

bool engine_core::set_preferred_input_audio_device(const hmx_device& device) {
    const entered_call entered =
        enter(testing::engine_call::set_preferred_input_audio_device, call_arguments::list(device));
    return prefer(device, hmx_device::input_direction, input_);
}

bool engine_core::set_preferred_output_audio_device(const hmx_device& device) {
    const entered_call entered = enter(testing::engine_call::set_preferred_output_audio_device,
                                       call_arguments::list(device));
    return prefer(device, hmx_device::output_direction, output_);
}

std::vector<camera_device> engine_core::get_camera_devices() {
    std::vector<camera_device> listed = listed_cameras();
    const entered_call entered = enter(testing::engine_call::get_camera_devices, {});
    return listed;
}

// Nothing is returned, so the outcome reaches the caller as an event: an empty id clears the
// choice and reports an empty camera, a listed id reports that camera, and an unknown id reports
// an error and keeps the previous choice.
void engine_core::set_camera(const camera_device& camera) {
    const entered_call entered =
        enter(testing::engine_call::set_camera, call_arguments::list(camera));
    if (camera.unique_id.empty()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            camera_.reset();
        }
        report(zarvo::parla::video_device_changed{camera_device{}});
        return;
    }
    const std::vector<camera_device> cameras = listed_cameras();
    const auto listed = std::find_if(cameras.begin(), cameras.end(), [&](const auto& c) {
        return c.unique_id == camera.unique_id;
    });
    if (listed == cameras.end()) {
        // The error repeats the caller's own id and name, since no listed entry exists to take
        // them from.
        report(zarvo::parla::video_device_error{camera.unique_id, camera.display_name,
                                                "No such camera", 1});
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The listed entry is stored rather than the argument, so the display name is the list's.
        // Unlike an audio device, a camera chosen twice is reported twice.
        camera_ = *listed;
    }
    report(zarvo::parla::video_device_changed{*listed});
}

void engine_core::set_video_frame_handler(zarvo::parla::video_frame_handler* handler) {
    const entered_call entered = enter(testing::engine_call::set_video_frame_handler,
                                       call_arguments::list(static_cast<const void*>(handler)));
    const std::lock_guard<std::mutex> lock(mutex_);
    frame_handler_ = handler;
}

void engine_core::report(testing::device_event&& event) {
    // The event is captured by value because it outlives this call; std::visit then picks the
    // handle_event overload for its type. Capturing `this` works because the destructor joins the
    // thread before the members go.
    thread_.post([this, event = std::move(event)]() mutable {
        std::visit([this](auto& e) { listener_.handle_event(std::move(e)); }, event);
    });
}

void engine_core::fire(testing::device_event&& event) {
    report(std::move(event));
}

testing::core_snapshot engine_core::snapshot() const {
    // One lock covers all choices, so the snapshot cannot mix the state before and after a change.
    // A missing choice becomes an empty string.
    const std::lock_guard<std::mutex> lock(mutex_);
    testing::core_snapshot state;
    state.level = level_;
    state.dnr = dnr_;
    state.preferred_input_uid = input_ ? input_->uid() : "";
    state.preferred_output_uid = output_ ? output_->uid() : "";
    state.camera_uid = camera_ ? camera_->unique_id : "";
    state.frame_handler = frame_handler_;
    return state;
}

struct internal::telemetry_data::devices engine_core::devices_in_use() const {
    // Read before mutex_ is taken: the registry calls snapshot() with its own lock held, so
    // locking in the opposite order here could deadlock.
    const std::vector<internal::hmx_device> listed = listed_audio_devices();
    // The chosen device, else the first listed one of its direction; an empty label when the
    // list has none.
    const auto in_use = [&listed](const std::optional<hmx_device>& chosen,
                                  int direction) -> std::string {
        // A chosen device keeps being named even when the list has since been replaced by one
        // without it.
        if (chosen) {
            return chosen->name();
        }
        const auto first = std::find_if(listed.begin(), listed.end(), [direction](const auto& d) {
            return (d.direction() & direction) != 0;
        });
        return first != listed.end() ? first->name() : std::string();
    };
    const std::lock_guard<std::mutex> lock(mutex_);
    struct internal::telemetry_data::devices devices;
    devices.audio_input_group_id = "virtual-audio";
    devices.audio_input_label = in_use(input_, hmx_device::input_direction);
    devices.audio_output_group_id = "virtual-audio";
    devices.audio_output_label = in_use(output_, hmx_device::output_direction);
    // The camera has no fallback to the first listed one: without a choice both video fields stay
    // empty.
    if (camera_) {
        devices.video_input_group_id = "virtual-video";
        devices.video_input_label = camera_->display_name;
    }
    return devices;
}

}  // namespace parla_media

namespace zarvo::parla::internal {

// The call is logged under id 0 because the core has no id yet. An exception thrown on entry
// leaves `dnr` unmoved and no thread started; the paths are moved only after the log has read
// them.
std::shared_ptr<media_engine_base> media_engine_base::create(device_listener& listener,
                                                             log_level level, dnr_paths&& dnr) {
    // Ends once the core and its thread have started.
    const parla_media::entered_call creating = parla_media::registry::instance().enter(
        testing::engine_call::core_create, 0,
        parla_media::call_arguments::list(static_cast<int>(level), dnr.library_path,
                                          dnr.model_path));
    return std::make_shared<parla_media::engine_core>(listener, level, std::move(dnr));
}

}  // namespace zarvo::parla::internal
