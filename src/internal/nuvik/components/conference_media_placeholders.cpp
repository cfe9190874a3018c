// The conference's in-call media controls, until the conference engine builds them.
#include <exception>
#include <string>

#include "internal/nuvik/components/conference.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

// The refusal is a failed result and not a throw, so callers handle it like any other failure. For
// "start_audio" the text reads "conference::start_audio is not available yet".
async_result<void> not_available_yet(const char* operation) {
    return make_failed<void>(std::make_exception_ptr(zarvo::parla::conference_exception(
        std::string("conference::") + operation + " is not available yet")));
}

}  // namespace

// No state is checked, so the failure is the same in an idle and in a joined conference.
async_result<void> conference::start_audio() {
    return not_available_yet("start_audio");
}

async_result<void> conference::stop_audio() {
    return not_available_yet("stop_audio");
}

async_result<void> conference::start_video() {
    return not_available_yet("start_video");
}

async_result<void> conference::stop_video() {
    return not_available_yet("stop_video");
}

async_result<void> conference::set_remote_audio(const std::string& /*participant_id*/,
                                                bool /*start*/) {
    // Both arguments are ignored, whatever their values.
    return not_available_yet("set_remote_audio");
}

}  // namespace nuvik
