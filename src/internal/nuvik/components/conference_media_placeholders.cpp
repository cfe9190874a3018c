// The conference's in-call controls, until they are built.
#include <exception>
#include <string>

#include "internal/nuvik/components/conference.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

async_result<void> not_available_yet(const char* operation) {
    return make_failed<void>(std::make_exception_ptr(zarvo::parla::conference_exception(
        std::string("conference::") + operation + " is not available yet")));
}

}  // namespace

async_result<void> conference::set_video_sink(zarvo::parla::video_sink* /*sink*/) {
    return not_available_yet("set_video_sink");
}

async_result<void> conference::set_audio_capture_mode(
    zarvo::parla::internal::audio_capture_mode /*mode*/) {
    return not_available_yet("set_audio_capture_mode");
}

}  // namespace nuvik
