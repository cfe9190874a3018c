/*
 * Carries one engine instance's session, track and connection events over to the SDK queue. The
 * overrides share the inherited post, so a handler sees events of different types in the order
 * they were posted, and the calling thread never runs a handler itself.
 */
#include "internal/nuvik/media/mt_listener.hpp"

#include <utility>

namespace nuvik {

// The notifier is kept as a plain pointer that each delivery follows, so it must stay alive while
// deliveries can still run.
mt_listener::mt_listener(task_queue& sdk_queue, internal_notifier& notifier)
    : mt_delegate<internal_notifier>(sdk_queue, notifier) {}

mt_listener::~mt_listener() = default;

void mt_listener::handle_event(zarvo::parla::internal::session_created&& event) {
    post(std::move(event));
}

void mt_listener::handle_event(zarvo::parla::internal::ice_gathering_complete&& event) {
    post(std::move(event));
}

void mt_listener::handle_event(zarvo::parla::internal::session_error&& event) {
    post(std::move(event));
}

void mt_listener::handle_event(zarvo::parla::video_track_removed&& event) {
    post(std::move(event));
}

void mt_listener::handle_event(zarvo::parla::video_track_added&& event) {
    post(std::move(event));
}

void mt_listener::handle_event(zarvo::parla::audio_track_removed&& event) {
    post(std::move(event));
}

void mt_listener::handle_event(zarvo::parla::audio_track_added&& event) {
    post(std::move(event));
}

void mt_listener::handle_event(zarvo::parla::internal::hmx_error&& event) {
    post(std::move(event));
}

void mt_listener::handle_event(zarvo::parla::internal::peer_connection_status_changed&& event) {
    post(std::move(event));
}

}  // namespace nuvik
