// The operations of the audio, video and media I/O services, which act on the media factory
// and on the joined conference.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "internal/async/async_result_accumulator.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/media_device_manager.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "zarvo/parla/exception.hpp"

namespace zarvo::parla {

namespace {

/// The outcome of `work`, a call that may throw before it returns its result.
template <class F>
nuvik::async_result<void> outcome_of(F&& work) {
    return detail::wrap_as_solver<void, nuvik::thread_unsafe_solver_traits>::invoke_and_wrap(work);
}

}  // namespace

nuvik::media_factory& sdk_impl::media() const {
    if (!media_factory_) {
        throw async_operation_canceled("issuer shutting down");
    }
    return *media_factory_;
}

nuvik::media_device_manager& sdk_impl::devices() const {
    if (!device_manager_) {
        throw async_operation_canceled("issuer shutting down");
    }
    return *device_manager_;
}

service_result<void> sdk_impl::start_audio() {
    return post([this] { return get_joined_conference().start_audio(); });
}

service_result<void> sdk_impl::stop_audio() {
    return post([this] { return get_joined_conference().stop_audio(); });
}

service_result<void> sdk_impl::start_remote_audio(const std::string& participant_id) {
    return post([this, participant_id] {
        return get_joined_conference().set_remote_audio(participant_id, true);
    });
}

service_result<void> sdk_impl::stop_remote_audio(const std::string& participant_id) {
    return post([this, participant_id] {
        return get_joined_conference().set_remote_audio(participant_id, false);
    });
}

service_result<void> sdk_impl::set_capture_mode(const audio_capture_mode::unprocessed& /*mode*/) {
    return post([this] { return apply_capture_mode(internal::audio_capture_mode::unprocessed); });
}

service_result<void> sdk_impl::set_capture_mode(const audio_capture_mode::standard& mode) {
    return post([this, mode] { return apply_capture_mode(translate_audio_capture_mode(mode)); });
}

nuvik::async_result<void> sdk_impl::apply_capture_mode(internal::audio_capture_mode mode) {
    // Stored first, in every case: a later join applies it, whatever the joined one says.
    media().set_audio_capture_mode(mode);
    if (!current_conference_joined()) {
        return nuvik::make_resolved<void>();
    }
    return get_joined_conference().set_audio_capture_mode(mode);
}

service_result<public_audio_capture_mode> sdk_impl::get_capture_mode() const {
    return post([this] { return translate_audio_capture_mode(media().get_audio_capture_mode()); });
}

service_result<void> sdk_impl::start_video(const camera_device& camera,
                                           video_frame_handler* handler) {
    return post([this, camera, handler] { return start_local_video(camera, handler); });
}

nuvik::async_result<void> sdk_impl::start_local_video(const camera_device& camera,
                                                      video_frame_handler* handler) {
    if (!media().system_main_loop_running()) {
        throw exception("System Mainloop must be running for Video Support!");
    }
    const std::uint64_t request = ++local_video_requests_;
    nuvik::async_result_accumulator steps;
    steps.add(media().set_camera_config(camera, handler));
    // Asked before the camera step's outcome is back, so both run side by side.
    if (current_conference_joined()) {
        steps.add(outcome_of([this] { return get_joined_conference().start_video(); }));
    }
    return std::move(steps)
        .forward()
        .then([] { return std::exception_ptr(); })
        .consume_errors([](std::exception_ptr&& error) { return std::move(error); })
        .then([this, camera, request](std::exception_ptr&& error) -> nuvik::async_result<void> {
            if (!error) {
                return nuvik::make_resolved<void>();
            }
            // A start that fails while the library goes finds the factory taken: there is no
            // engine left to take the handler away from.
            if (!media_factory_) {
                return nuvik::make_failed<void>(std::move(error));
            }
            // A start or stop issued since has set the camera and handler the application now
            // expects; undoing this start would undo that one.
            if (request != local_video_requests_) {
                return nuvik::make_failed<void>(std::move(error));
            }
            // Frames must stop reaching the application's handler; a failure here is the one
            // reported.
            return media_factory_->set_camera_config(camera, nullptr)
                .then([error = std::move(error)] { std::rethrow_exception(error); });
        });
}

service_result<void> sdk_impl::stop_video() {
    return post([this] { return stop_local_video(); });
}

nuvik::async_result<void> sdk_impl::stop_local_video() {
    ++local_video_requests_;
    nuvik::async_result_accumulator steps;
    steps.add(media().reset_camera_video_frame_handler());
    if (current_conference_joined()) {
        steps.add(outcome_of([this] { return get_joined_conference().stop_video(); }));
    }
    return std::move(steps).forward();
}

service_result<void> sdk_impl::set_video_sink(video_sink* sink) {
    return post([this, sink] { return change_video_sink(sink); });
}

nuvik::async_result<void> sdk_impl::change_video_sink(video_sink* sink) {
    if (sink == video_sink_) {
        return nuvik::make_resolved<void>();
    }
    // Stored also when the joined conference refuses it: the next join hands it on.
    video_sink_ = sink;
    if (!current_conference_joined()) {
        return nuvik::make_resolved<void>();
    }
    return get_joined_conference().set_video_sink(video_sink_);
}

template <class T>
void sdk_impl::store_media_pointer(T*& stored, T* value, const char* refusal) {
    if (current_conference_joined()) {
        throw exception(refusal);
    }
    stored = value;
}

service_result<void> sdk_impl::set_video_sink_encoded(video_sink_encoded* sink) {
    return post([this, sink] {
        store_media_pointer(encoded_video_sink_, sink,
                            "Cannot set Encoded Video Sink when conference is active!");
    });
}

service_result<void> sdk_impl::set_audio_sink(audio_sink* sink) {
    return post([this, sink] {
        store_media_pointer(audio_sink_, sink, "Cannot set  Audio Sink when conference is active!");
    });
}

service_result<void> sdk_impl::set_audio_source(audio_source* source) {
    return post([this, source] {
        store_media_pointer(audio_source_, source,
                            "Cannot set  Audio Source when conference is active!");
    });
}

}  // namespace zarvo::parla
