#pragma once

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/media/mt_delegate.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "zarvo/parla/media_engine.hpp"

namespace nuvik {

/// The session listener of one conference's engine instance: every callback, made on an
/// engine thread, becomes a task on the SDK queue that fires the event on the internal
/// notifier (slots 18 to 26), in the order of the callbacks. Created and destroyed on the SDK
/// thread, destroyed after its engine instance; deliveries still queued then are dropped.
class mt_listener final : public zarvo::parla::internal::media_engine::listener,
                          private mt_delegate<internal_notifier> {
public:
    mt_listener(task_queue& sdk_queue, internal_notifier& notifier);
    ~mt_listener() override;

    void handle_event(zarvo::parla::internal::session_created&& event) override;
    void handle_event(zarvo::parla::internal::ice_gathering_complete&& event) override;
    void handle_event(zarvo::parla::internal::session_error&& event) override;
    void handle_event(zarvo::parla::video_track_removed&& event) override;
    void handle_event(zarvo::parla::video_track_added&& event) override;
    void handle_event(zarvo::parla::audio_track_removed&& event) override;
    void handle_event(zarvo::parla::audio_track_added&& event) override;
    void handle_event(zarvo::parla::internal::hmx_error&& event) override;
    void handle_event(zarvo::parla::internal::peer_connection_status_changed&& event) override;
};

}  // namespace nuvik
