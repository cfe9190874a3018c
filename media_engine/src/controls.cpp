// The exported test controls: thin forwards to the registry.
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "registry.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace zarvo::parla::internal::testing {

namespace {

parla_media::registry& the_registry() {
    return parla_media::registry::instance();
}

}  // namespace

const char* to_string(engine_call call) noexcept {
    // Indexed by the numeric value of engine_call, so the names have to stay in the order of the
    // enumerators.
    static constexpr std::array<const char*, 25> kNames = {
        "media_engine_base::create",
        "~media_engine_base",
        "get_audio_devices",
        "set_preferred_input_audio_device",
        "set_preferred_output_audio_device",
        "get_camera_devices",
        "set_camera",
        "set_video_frame_handler",
        "media_engine::create",
        "~media_engine",
        "init",
        "create_peer_connection",
        "set_remote_description",
        "create_state_dump",
        "set_mute",
        "set_output_mute",
        "set_remote_mute",
        "get_audio_levels",
        "get_telemetry_stats",
        "add_ice_candidates",
        "set_local_media",
        "create_answer",
        "set_audio_capture_mode",
        "get_audio_capture_mode",
        "set_video_sink",
    };
    const auto index = static_cast<std::size_t>(call);
    return index < kNames.size() ? kNames[index] : "unknown";
}

std::vector<call_record> calls() {
    return the_registry().calls();
}

// Filters the whole log and keeps its order. Matching records are moved from, which relies on the
// registry returning its log by value.
std::vector<call_record> calls(engine_call call) {
    std::vector<call_record> matching;
    for (call_record& record : the_registry().calls()) {
        if (record.call == call) {
            matching.push_back(std::move(record));
        }
    }
    return matching;
}

void throw_on_next(engine_call call, std::exception_ptr error, int times) {
    // Requests against the two destructors are dropped: an exception leaving a destructor would
    // end the program.
    if (call == engine_call::core_destroy || call == engine_call::engine_destroy) {
        return;
    }
    the_registry().script(call, std::move(error), nullptr, times);
}

// A null error stands for a default engine_error, so a caller that does not care about the type
// can pass none.
void fail_core_start(std::exception_ptr error) {
    if (!error) {
        error = std::make_exception_ptr(engine_error("Engine core failed to start"));
    }
    throw_on_next(engine_call::core_create, std::move(error));
}

call_hold::call_hold(std::shared_ptr<hold_state> state) noexcept : state_(std::move(state)) {}

// The moved-from hold is left without state, so its destructor releases nothing.
call_hold::call_hold(call_hold&& other) noexcept = default;

call_hold& call_hold::operator=(call_hold&& other) noexcept {
    if (this != &other) {
        // The hold being replaced is let go first; once state_ is overwritten, this object could
        // no longer release the call waiting on it.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

call_hold::~call_hold() {
    release();
}

// Returns false when the timeout passes first, and at once for a moved-from hold.
bool call_hold::wait_until_reached(std::chrono::milliseconds timeout) const {
    if (!state_) {
        return false;
    }
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The predicate is tested before sleeping, so a call that arrived earlier is noticed at once,
    // and spurious wake-ups do not count.
    return state_->changed.wait_for(lock, timeout, [this] { return state_->reached; });
}

bool call_hold::reached() const {
    if (!state_) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->reached;
}

void call_hold::release() const {
    if (!state_) {
        return;
    }
    {
        // The flag changes under the mutex, so a waiter between its check and its sleep cannot
        // miss the notification. Releasing twice is harmless because the flag just stays set.
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
}

// For the destroy calls the returned hold is not registered, so reached() stays false and
// wait_until_reached() runs into its timeout.
call_hold hold_next(engine_call call) {
    auto state = std::make_shared<hold_state>();
    if (call != engine_call::core_destroy && call != engine_call::engine_destroy) {
        the_registry().script(call, nullptr, state, 1);
    }
    return call_hold(std::move(state));
}

void script_next(engine_call call, scripted_result result, int times) {
    // The alternatives of `scripted_result`, in order, and the operation each one answers.
    static constexpr std::array<engine_call, std::variant_size_v<scripted_result>> kAnswers = {
        engine_call::get_audio_levels,
        engine_call::get_telemetry_stats,
        engine_call::create_state_dump,
    };
    // index() is the position of the alternative held: a list of audio levels has index 0 and
    // passes for get_audio_levels alone. This check is what lets the session apply std::get to a
    // scripted result without testing its type.
    if (kAnswers[result.index()] != call) {
        throw std::invalid_argument(std::string("A scripted result that ") + to_string(call) +
                                    " cannot return");
    }
    the_registry().script(call, std::move(result), times);
}

bool fire(std::uint64_t engine, session_event event) {
    return the_registry().fire(engine, std::move(event));
}

bool fire(device_event event) {
    return the_registry().fire(std::move(event));
}

live_counts live_objects() {
    return the_registry().live_objects();
}

std::vector<std::uint64_t> live_engines() {
    return the_registry().live_engines();
}

std::optional<std::uint64_t> live_core() {
    return the_registry().live_core();
}

std::optional<engine_snapshot> engine_state(std::uint64_t engine) {
    return the_registry().engine_state(engine);
}

std::optional<core_snapshot> core_state() {
    return the_registry().core_state();
}

void set_audio_devices(std::vector<hmx_device> devices) {
    the_registry().set_audio_devices(std::move(devices));
}

void set_cameras(std::vector<camera_device> cameras) {
    the_registry().set_cameras(std::move(cameras));
}

void refuse_next_preferred_device() {
    the_registry().refuse_next_preferred_device();
}

void configure(const settings& choices) {
    the_registry().configure(choices);
}

void reset() {
    the_registry().reset();
}

}  // namespace zarvo::parla::internal::testing
