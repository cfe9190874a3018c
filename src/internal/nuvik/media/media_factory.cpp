#include "internal/nuvik/media/media_factory.hpp"

#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/nuvik/common/init_fault_hook.hpp"
#include "internal/nuvik/components/io/assets_locator_desktop.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/media/async_offload.hpp"
#include "internal/nuvik/media/main_dispatch_hook.hpp"
#include "internal/nuvik/media/mt_listener.hpp"
#include "internal/nuvik/media/system_main_loop.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine.hpp"

namespace nuvik {

using factory_ptr = async_destructible_ptr<media_factory>;
using zarvo::parla::hmx_device;
using zarvo::parla::internal::media_engine_base;

namespace {

/// What differs between choosing the preferred input and output device.
struct preferred_direction {
    int bit;
    const char* not_of_direction;
    const char* refused;
    bool (media_engine_base::*choose)(const hmx_device&);
};

const preferred_direction& rules_of(int direction) {
    static const preferred_direction input = {
        hmx_device::input_direction, " is not an input audio device!", " as input audio device!",
        &media_engine_base::set_preferred_input_audio_device};
    static const preferred_direction output = {
        hmx_device::output_direction, " is not an output audio device!", " as output audio device!",
        &media_engine_base::set_preferred_output_audio_device};
    return direction == hmx_device::input_direction ? input : output;
}

}  // namespace

media_factory::media_factory(task_queue& sdk_queue, device_notifier& devices)
    : sdk_queue_(sdk_queue),
      media_queue_(task_queue::create("nuvik_media")),
      permissions_(sdk_queue, *media_queue_),
      device_listener_(std::make_unique<mt_device_listener>(sdk_queue, devices)),
      main_queue_choice_(main_dispatch_hook::current()) {}

media_factory::~media_factory() = default;

async_result<factory_ptr> media_factory::create(task_queue& sdk_queue, device_notifier& devices) {
    init_fault_hook::check(init_fault_hook::step::media_factory);
    // Shared, so that the error path can still take the half-built factory down.
    auto holder =
        std::make_shared<factory_ptr>(async_destructible_base_do_create(sdk_queue, devices));
    // What the start throws on the SDK thread (the plug-in search) takes the same way down as
    // a core that does not start.
    auto start = [&holder] { return (*holder)->start_engine_core(); };
    return zarvo::parla::detail::wrap_as_solver<void, thread_unsafe_solver_traits>::invoke_and_wrap(
               start)
        .then([]() { return std::exception_ptr(); })
        .consume_errors([](std::exception_ptr&& error) { return std::move(error); })
        .then([holder](std::exception_ptr&& error) -> async_result<factory_ptr> {
            if (!error) {
                return make_resolved<factory_ptr>(std::move(*holder));
            }
            return destroy(std::move(*holder)).then([error]() -> factory_ptr {
                std::rethrow_exception(error);
            });
        });
}

async_result<void> media_factory::destroy(factory_ptr factory) {
    return async_destructible_deleter<media_factory>::destroy(std::move(factory));
}

async_result<void> media_factory::start_engine_core() {
    zarvo::parla::internal::dnr_paths plug_in = assets_locator::get_dnr_files_paths();
    return async_offload(
               *media_queue_, sdk_queue_,
               [listener = device_listener_.get(), plug_in = std::move(plug_in)]() mutable {
                   init_fault_hook::check(init_fault_hook::step::media_engine_core);
                   // Read here: the level the application had set when the core starts.
                   return zarvo::parla::internal::media_engine_base::create(
                       *listener, logger::get_media_engine_log_level(), std::move(plug_in));
               })
        .then([this](std::shared_ptr<zarvo::parla::internal::media_engine_base>&& core) {
            engine_core_ = std::move(core);
        });
}

async_result<async_destructible_ptr<media>> media_factory::create_media(
    const std::string& user_id, zarvo::parla::internal::media_state state,
    internal_notifier& notifier) {
    auto listener = std::make_unique<mt_listener>(sdk_queue_, notifier);
    mt_listener& events = *listener;
    return guard_.protect(permissions_.request_access(state))
        .then([this, user_id, state, &events] {
            return async_offload(*media_queue_, sdk_queue_, [this, user_id, state, &events] {
                // The core member itself, read here on the media thread.
                const std::shared_ptr<zarvo::parla::internal::media_engine_base>& core =
                    engine_core_;
                return zarvo::parla::internal::media_engine::create(core, events, user_id,
                                                                    state.audio, state.video);
            });
        })
        // Holds the listener until the engine instance has one owner with it; on a failure
        // the listener goes here, on the SDK thread.
        .then([this, listener = std::move(listener)](
                  std::unique_ptr<zarvo::parla::internal::media_engine>&& engine) mutable {
            return media::async_destructible_base_do_create(sdk_queue_, *media_queue_, permissions_,
                                                            std::move(engine), std::move(listener));
        })
        .forward();
}

bool media_factory::system_main_loop_running() {
    if (!main_queue_) {
        main_queue_.emplace(main_queue_choice_);
    }
    return system_main_loop::is_running(*main_queue_);
}

template <class Call>
auto media_factory::core_call(Call&& call) {
    return async_offload(
        *media_queue_, sdk_queue_,
        [this, call = std::decay_t<Call>(std::forward<Call>(call))]() mutable {
            // Read here, on the media thread: the teardown releases the core in a task of this
            // queue, and a call queued behind that release must not reach a core that is gone.
            if (!engine_core_) {
                throw zarvo::parla::async_operation_canceled("issuer shutting down");
            }
            return call(*engine_core_);
        });
}

async_result<std::vector<zarvo::parla::internal::hmx_device>> media_factory::get_audio_devices() {
    return core_call([](media_engine_base& core) { return core.get_audio_devices(); });
}

async_result<void> media_factory::set_preferred_input_audio_device(const hmx_device& device) {
    return set_preferred_audio_device(device, hmx_device::input_direction);
}

async_result<void> media_factory::set_preferred_output_audio_device(const hmx_device& device) {
    return set_preferred_audio_device(device, hmx_device::output_direction);
}

async_result<void> media_factory::set_preferred_audio_device(const hmx_device& device,
                                                             int direction) {
    const preferred_direction& rules = rules_of(direction);
    return core_call([device, &rules](media_engine_base& core) {
        if ((device.direction() & rules.bit) == 0) {
            throw zarvo::parla::media_exception(device.name() + rules.not_of_direction);
        }
        if (!(core.*rules.choose)(device)) {
            throw zarvo::parla::media_exception("Not able to set " + device.name() + rules.refused);
        }
    });
}

async_result<std::vector<zarvo::parla::camera_device>> media_factory::get_camera_devices() {
    return core_call([](media_engine_base& core) { return core.get_camera_devices(); });
}

async_result<void> media_factory::set_camera_config(const zarvo::parla::camera_device& camera,
                                                    zarvo::parla::video_frame_handler* handler) {
    return core_call([camera, handler](media_engine_base& core) {
        core.set_video_frame_handler(handler);
        core.set_camera(camera);
    });
}

async_result<void> media_factory::reset_camera_video_frame_handler() {
    return core_call([](media_engine_base& core) { core.set_video_frame_handler(nullptr); });
}

async_result<void> media_factory::prepare_destruction() {
    return guard_.close(false)
        .then([this] {
            // Runs after every engine call posted before it; the core goes on the media thread,
            // and stops its own threads before the device listener goes. Nothing needs the
            // media thread after it, so it ends without waiting to be woken by the deletion.
            return async_offload(*media_queue_, sdk_queue_, [this] {
                engine_core_.reset();
                media_queue_->end_when_idle();
            });
        })
        .then([this] {
            // Lets what is still queued run, then joins the media thread, which has usually
            // ended by now.
            media_queue_.reset();
        });
}

}  // namespace nuvik
