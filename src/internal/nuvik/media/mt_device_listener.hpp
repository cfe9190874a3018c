#pragma once

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/media/mt_delegate.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "zarvo/parla/media_engine_base.hpp"

namespace nuvik {

/// The engine core's device listener: every device callback, made on an engine thread, becomes
/// a task on the SDK queue that fires the event on the device notifier (slots 0 to 7), in the
/// order of the callbacks. Owned by the media factory, created before the engine core and
/// destroyed after it, on the SDK thread; deliveries still queued then are dropped.
class mt_device_listener final : public zarvo::parla::internal::media_engine_base::device_listener,
                                 private mt_delegate<device_notifier> {
public:
    mt_device_listener(task_queue& sdk_queue, device_notifier& notifier);
    ~mt_device_listener() override;

    void handle_event(zarvo::parla::audio_device_added&& event) override;
    void handle_event(zarvo::parla::audio_device_removed&& event) override;
    void handle_event(zarvo::parla::audio_device_changed&& event) override;
    void handle_event(zarvo::parla::audio_device_timeout_failure&& event) override;
    void handle_event(zarvo::parla::video_device_added&& event) override;
    void handle_event(zarvo::parla::video_device_removed&& event) override;
    void handle_event(zarvo::parla::video_device_changed&& event) override;
    void handle_event(zarvo::parla::video_device_error&& event) override;
};

}  // namespace nuvik
