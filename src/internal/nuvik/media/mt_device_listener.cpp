/*
 * Passes device events from the calling thread to the notifier's handlers on the SDK queue. Each
 * override moves its event into the inherited post and returns without waiting for a handler; one
 * shared queue keeps events of different types in order.
 */
#include "internal/nuvik/media/mt_device_listener.hpp"

#include <utility>

namespace nuvik {

mt_device_listener::mt_device_listener(task_queue& sdk_queue, device_notifier& notifier)
    : mt_delegate<device_notifier>(sdk_queue, notifier) {}

mt_device_listener::~mt_device_listener() = default;

void mt_device_listener::handle_event(zarvo::parla::audio_device_added&& event) {
    // The named parameter is an lvalue, so without the move post would deduce a reference type and
    // its static_assert would stop the build.
    post(std::move(event));
}

void mt_device_listener::handle_event(zarvo::parla::audio_device_removed&& event) {
    post(std::move(event));
}

void mt_device_listener::handle_event(zarvo::parla::audio_device_changed&& event) {
    post(std::move(event));
}

void mt_device_listener::handle_event(zarvo::parla::audio_device_timeout_failure&& event) {
    post(std::move(event));
}

void mt_device_listener::handle_event(zarvo::parla::video_device_added&& event) {
    post(std::move(event));
}

void mt_device_listener::handle_event(zarvo::parla::video_device_removed&& event) {
    post(std::move(event));
}

void mt_device_listener::handle_event(zarvo::parla::video_device_changed&& event) {
    post(std::move(event));
}

void mt_device_listener::handle_event(zarvo::parla::video_device_error&& event) {
    post(std::move(event));
}

}  // namespace nuvik
