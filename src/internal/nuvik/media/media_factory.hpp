#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/media/main_dispatch_queue.hpp"
#include "internal/nuvik/media/media.hpp"
#include "internal/nuvik/media/mt_device_listener.hpp"
#include "internal/nuvik/media/system_permissions.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "zarvo/parla/camera_device.hpp"
#include "zarvo/parla/media_engine_base.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/media_engine_records.hpp"

namespace nuvik {

/// The library's gateway to the media engine, one per library object: it owns the media queue
/// "nuvik_media", on whose thread every engine call and every permission request runs, the
/// capture permissions, the stored audio capture mode, the device listener, the engine core,
/// and the stand-in for the main dispatch queue (thread "nuvik_main", started by the first
/// main-loop probe). It builds each
/// conference's engine instance and its media object, and runs the engine core's device and
/// camera calls. Used on the SDK thread only; every result completes there.
class media_factory : public async_destructible<media_factory> {
public:
    /// Builds the factory, locates the noise-reduction plug-in and starts the engine core on the
    /// media queue with the media engine's log level. Resolves on the SDK thread with the
    /// running factory; when the start fails, takes the half-built factory down (its media
    /// queue and thread are gone by then) and fails with the start's error, unchanged.
    static async_result<async_destructible_ptr<media_factory>> create(task_queue& sdk_queue,
                                                                      device_notifier& devices);

    /// Stops the engine core, ends the media queue and deletes the factory. Never fails; an
    /// empty pointer resolves at once.
    static async_result<void> destroy(async_destructible_ptr<media_factory> factory);

    /// Only `create` builds a factory.
    media_factory(task_queue& sdk_queue, device_notifier& devices);
    ~media_factory();

    media_factory(const media_factory&) = delete;
    media_factory& operator=(const media_factory&) = delete;

    /// The first phase of the teardown: closes the guard and waits for the creations of media
    /// in flight, releases the engine core on the media queue after every engine call posted
    /// before, then ends the media queue.
    async_result<void> prepare_destruction();

    /// One conference's engine instance for `user_id`, sending what `state` asks for, with its
    /// listener over `notifier`, once the microphone (audio) and camera (video) permissions are
    /// granted. Fails, unchanged, with the permission error or the engine's own; with
    /// `async_operation_canceled` "issuer shutting down" once the teardown has begun. Engine
    /// instances are created in the order in which their permissions were granted.
    async_result<async_destructible_ptr<media>> create_media(
        const std::string& user_id, zarvo::parla::internal::media_state state,
        internal_notifier& notifier);

    /// Whether the main dispatch queue runs a block within a second; blocks the caller that
    /// long at most. The first call starts the queue's thread.
    bool system_main_loop_running();

    // The engine core's device and camera calls. Each runs on the media queue, in posting
    // order, and fails with the engine's exception unchanged; one whose call runs once the
    // core has been released fails with `async_operation_canceled` "issuer shutting down" and
    // calls nothing. They take no guard: the teardown waits for them by queue order alone.

    /// The engine's audio devices, in its order.
    async_result<std::vector<zarvo::parla::internal::hmx_device>> get_audio_devices();
    /// Fails with `media_exception` "<name> is not an input audio device!" without calling the
    /// engine when `device` cannot capture, and with "Not able to set <name> as input audio
    /// device!" when the engine refuses it.
    async_result<void> set_preferred_input_audio_device(const zarvo::parla::hmx_device& device);
    /// The same for output: " is not an output audio device!", " as output audio device!".
    async_result<void> set_preferred_output_audio_device(const zarvo::parla::hmx_device& device);
    /// The engine's cameras; empty when it has none.
    async_result<std::vector<zarvo::parla::camera_device>> get_camera_devices();
    /// Gives the engine `handler` (null too), then selects `camera`; the camera is not
    /// selected when the first call throws. `handler` is borrowed.
    async_result<void> set_camera_config(const zarvo::parla::camera_device& camera,
                                         zarvo::parla::video_frame_handler* handler);
    /// Takes the frame handler away from the engine; the camera stays selected.
    async_result<void> reset_camera_video_frame_handler();

    /// The capture mode the conferences are to use: stored here only, never given to the
    /// engine core (a conference's media object does that). The standard mode at first.
    void set_audio_capture_mode(zarvo::parla::internal::audio_capture_mode mode) noexcept {
        capture_mode_ = mode;
    }
    zarvo::parla::internal::audio_capture_mode get_audio_capture_mode() const noexcept {
        return capture_mode_;
    }

private:
    /// The preferred device of `direction` (`hmx_device::input_direction` or
    /// `output_direction`).
    async_result<void> set_preferred_audio_device(const zarvo::parla::hmx_device& device,
                                                  int direction);

    /// Runs `call(core)` on the media queue; see the device operations above.
    template <class Call>
    auto core_call(Call&& call);

    /// Locates the plug-in, then starts the engine core on the media queue and stores it;
    /// completes on the SDK queue.
    async_result<void> start_engine_core();

    task_queue& sdk_queue_;
    std::unique_ptr<task_queue> media_queue_;  // null once the teardown has ended it
    // Before the media queue goes: platform steps still queued then touch only their request.
    system_permissions permissions_;
    zarvo::parla::internal::audio_capture_mode capture_mode_ =
        zarvo::parla::internal::audio_capture_mode::standard;
    std::unique_ptr<mt_device_listener> device_listener_;  // outlives the engine core
    // Set once on the SDK thread when the core runs; afterwards only media-queue tasks touch it.
    std::shared_ptr<zarvo::parla::internal::media_engine_base> engine_core_;
    async_guard guard_;
    // Linux's stand-in for the application's main dispatch queue, with the behaviour chosen when
    // the factory was built. Only the start of local video probes it, so its thread starts with
    // the first probe instead of costing every library object a thread.
    const main_dispatch_queue::options main_queue_choice_;
    std::optional<main_dispatch_queue> main_queue_;
};

}  // namespace nuvik
