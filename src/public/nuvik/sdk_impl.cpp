#include "public/nuvik/sdk_impl.hpp"

#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/media_device_manager.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/components/session_factory.hpp"
#include "internal/nuvik/media/media_factory.hpp"

namespace zarvo::parla {

sdk_impl::sdk_impl()
    : audio_(*this),
      video_(*this),
      media_io_(*this),
      queue_(nuvik::task_queue::create("nuviksdk")) {}

sdk_impl::~sdk_impl() {
    if (!queue_) {
        return;
    }
    if (queue_->is_current()) {
        // It would wait for a shutdown queued behind its own caller.
        NUVIK_LOG_ERROR << "The sdk object is destroyed on its own SDK thread";
        std::terminate();
    }
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    // The notifiers go in a task of their own on the SDK thread, queued once the shutdown has
    // completed: the shutdown's outcome may arrive before the continuation is attached, and a
    // handler disconnection queued before the shutdown began must never meet a notifier that
    // another thread is destroying.
    service_result<void> shut_down = post([this] { return shutdown(); });
    std::move(shut_down).consume_errors([](std::exception_ptr&&) {}).then([this, finished] {
        queue_->post([this, finished] {
            release_notifiers();
            // The last task the library needs: the SDK thread ends while the members go, and
            // the queue's deletion below only joins it.
            queue_->end_when_idle();
            finished->set_value();
        });
    });
    done.wait();
}

void sdk_impl::release_notifiers() {
    // Each pointer is null before its notifier goes, for what the handlers' destruction reaches.
    std::unique_ptr<nuvik::internal_notifier> internal = std::move(internal_notifier_);
    internal.reset();
    std::unique_ptr<nuvik::device_notifier> devices = std::move(device_notifier_);
    devices.reset();
    std::unique_ptr<nuvik::public_notifier> events = std::move(public_notifier_);
    events.reset();
}

}  // namespace zarvo::parla
