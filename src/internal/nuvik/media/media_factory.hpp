#pragma once

#include <memory>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/media/mt_device_listener.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "zarvo/parla/media_engine_base.hpp"

namespace nuvik {

/// The library's gateway to the media engine, one per library object: it owns the media queue
/// "nuvik_media", on whose thread every engine call runs. Used on the SDK thread only.
///
/// For now the factory brings up and takes down the media queue, the device listener and the
/// engine core; the permissions, the capture mode, the device operations and the media objects
/// of conferences come with the media layer behind this same interface.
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

    /// The first phase of the teardown: closes the guard, releases the engine core on the media
    /// queue after every engine call posted before, then ends the media queue.
    async_result<void> prepare_destruction();

private:
    /// Locates the plug-in, then starts the engine core on the media queue and stores it;
    /// completes on the SDK queue.
    async_result<void> start_engine_core();

    task_queue& sdk_queue_;
    std::unique_ptr<task_queue> media_queue_;              // null once the teardown has ended it
    std::unique_ptr<mt_device_listener> device_listener_;  // outlives the engine core
    // Set once on the SDK thread when the core runs; afterwards only media-queue tasks touch it.
    std::shared_ptr<zarvo::parla::internal::media_engine_base> engine_core_;
    async_guard guard_;
};

}  // namespace nuvik
