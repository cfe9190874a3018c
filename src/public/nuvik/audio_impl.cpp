/*
 * Passes the application's local and remote audio calls straight to the library object, and
 * returns that object's result as it is. Nothing is checked or stored here, and the services must
 * not be used after the library object is gone, since they hold only a reference to it.
 */
#include "public/nuvik/audio_impl.hpp"

#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla::services {

using capture_mode = std::variant<audio_capture_mode::unprocessed, audio_capture_mode::standard>;

service_result<void> local_audio_impl::start() {
    return sdk_.start_audio();
}

service_result<void> local_audio_impl::stop() {
    return sdk_.stop_audio();
}

// The mode is chosen by the argument's type, so each overload forwards its argument with that type
// intact.
service_result<void> local_audio_impl::set_capture_mode(
    const audio_capture_mode::unprocessed& mode) {
    return sdk_.set_capture_mode(mode);
}

service_result<void> local_audio_impl::set_capture_mode(const audio_capture_mode::standard& mode) {
    return sdk_.set_capture_mode(mode);
}

service_result<capture_mode> local_audio_impl::get_capture_mode() {
    return sdk_.get_capture_mode();
}

service_result<void> remote_audio_impl::start(const std::string& participant_id) {
    return sdk_.start_remote_audio(participant_id);
}

service_result<void> remote_audio_impl::stop(const std::string& participant_id) {
    return sdk_.stop_remote_audio(participant_id);
}

}  // namespace zarvo::parla::services
