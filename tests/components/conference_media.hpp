#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "internal/async/async_destructible.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/nuvik/media/media.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace parla_test {

/// A media factory over the engine stand-in and one conference's media object that sends
/// nothing (so no permission is asked), made and destroyed on the SDK thread of `queue`. The
/// engine's scripts and call log are reset once the media object exists.
class conference_media {
public:
    conference_media(nuvik::task_queue& queue, nuvik::internal_notifier& notifier) : queue_(queue) {
        zarvo::parla::internal::testing::reset();
        run_on(queue_, [this] { devices_ = std::make_unique<nuvik::device_notifier>(queue_); });
        auto factory =
            start_on(queue_, [this] { return nuvik::media_factory::create(queue_, *devices_); });
        auto made_factory = await(factory);
        if (!made_factory.resolved()) {
            ADD_FAILURE() << "no media factory: " << message_of(made_factory.error);
            return;
        }
        factory_ = std::move(*made_factory.value);
        auto created = start_on(queue_, [this, &notifier] {
            return factory_->create_media("user-1", zarvo::parla::internal::media_state{},
                                          notifier);
        });
        auto made_media = await(created);
        if (!made_media.resolved()) {
            ADD_FAILURE() << "no media object: " << message_of(made_media.error);
            return;
        }
        media_ = std::move(*made_media.value);
        engine_id_ = zarvo::parla::internal::testing::live_engines().back();
        zarvo::parla::internal::testing::reset();
    }

    ~conference_media() {
        auto media_gone = start_on(queue_, [this] {
            return nuvik::async_destructible_deleter<nuvik::media>::destroy(std::move(media_));
        });
        EXPECT_TRUE(await(media_gone).resolved());
        auto factory_gone =
            start_on(queue_, [this] { return nuvik::media_factory::destroy(std::move(factory_)); });
        EXPECT_TRUE(await(factory_gone).resolved());
        run_on(queue_, [this] { devices_.reset(); });
        zarvo::parla::internal::testing::reset();
    }

    conference_media(const conference_media&) = delete;
    conference_media& operator=(const conference_media&) = delete;

    /// Used on the SDK thread.
    nuvik::media& get() { return *media_; }

    /// The engine instance behind it, as the call log names it.
    std::uint64_t engine_id() const { return engine_id_; }

private:
    nuvik::task_queue& queue_;
    std::unique_ptr<nuvik::device_notifier> devices_;
    nuvik::async_destructible_ptr<nuvik::media_factory> factory_;
    nuvik::async_destructible_ptr<nuvik::media> media_;
    std::uint64_t engine_id_ = 0;
};

}  // namespace parla_test
