#pragma once

#include <memory>
#include <string>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/media/main_dispatch_queue.hpp"
#include "internal/nuvik/media/media.hpp"
#include "internal/nuvik/media/mt_device_listener.hpp"
#include "internal/nuvik/media/system_permissions.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "zarvo/parla/media_engine_base.hpp"
#include "zarvo/parla/media_engine_data.hpp"

namespace nuvik {

/// The library's gateway to the media engine, one per library object: it owns the media queue
/// "nuvik_media", on whose thread every engine call and every permission request runs, the
/// capture permissions, the device listener, the engine core, and the stand-in for the main
/// dispatch queue (thread "nuvik_main"). It builds each conference's engine instance and its
/// media object. Used on the SDK thread only; every result completes there.
///
/// The capture mode and the device operations come with the device layer behind this same
/// interface.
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
    /// long at most.
    bool system_main_loop_running();

private:
    /// Locates the plug-in, then starts the engine core on the media queue and stores it;
    /// completes on the SDK queue.
    async_result<void> start_engine_core();

    task_queue& sdk_queue_;
    std::unique_ptr<task_queue> media_queue_;  // null once the teardown has ended it
    // Before the media queue goes: platform steps still queued then touch only their request.
    system_permissions permissions_;
    std::unique_ptr<mt_device_listener> device_listener_;  // outlives the engine core
    // Set once on the SDK thread when the core runs; afterwards only media-queue tasks touch it.
    std::shared_ptr<zarvo::parla::internal::media_engine_base> engine_core_;
    async_guard guard_;
    // Linux's stand-in for the application's main dispatch queue.
    main_dispatch_queue main_queue_;
};

}  // namespace nuvik
