/*
 * Records engine calls and live objects behind one mutex and decides how a logged call turns out.
 * A call passes through `enter`, which appends a record, picks a matching script and returns an
 * `entered_call`; when that object is destroyed, `end` finds the record by sequence number and
 * writes the duration. Scripts, settings and device lists are set from the test side and read from
 * the engine side. The mutex is not recursive, so waits, rethrows and the ending of a call have to
 * happen after it is unlocked.
 */
#include "registry.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace zarvo::parla::internal::testing {

void hold_state::arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex);
    reached = true;
    changed.notify_all();
    // The wait gives up `mutex`, so the releasing side can lock it and set `released`. The
    // predicate covers spurious wakeups and a release that came first: then the call does not
    // block at all.
    changed.wait(lock, [this] { return released; });
}

}  // namespace zarvo::parla::internal::testing

namespace parla_media {

entered_call::entered_call(std::uint64_t sequence, clock::time_point started,
                           std::optional<testing::scripted_result> result) noexcept
    : sequence_(sequence), started_(started), result_(std::move(result)) {}

entered_call::entered_call(entered_call&& other) noexcept
    : sequence_(other.sequence_), started_(other.started_), result_(std::move(other.result_)) {
    // Moving an optional leaves the source engaged, so it cannot show who owns the call. Without
    // this flag both objects would end it, and the first to go would write too short a duration.
    other.ended_ = true;
}

entered_call::~entered_call() {
    if (!ended_) {
        registry::instance().end(sequence_, clock::now() - started_);
    }
}

registry& registry::instance() {
    static registry the_registry;
    return the_registry;
}

entered_call registry::enter(testing::engine_call call, std::uint64_t object,
                             std::string arguments) {
    // Taken before the lock, so the duration includes waiting for the mutex and any time spent
    // held.
    const entered_call::clock::time_point started = entered_call::clock::now();
    std::exception_ptr error;
    std::shared_ptr<testing::hold_state> hold;
    std::optional<testing::scripted_result> result;
    std::uint64_t sequence = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Numbers keep rising across resets: after a reset that dropped 3 records, `first_call_`
        // is 3 and the next call gets 3 + 0 = 3.
        sequence = first_call_ + calls_.size();
        calls_.push_back({call, object, std::this_thread::get_id(), std::move(arguments)});
        // The earliest script for this call wins, so scripts queue up: one added with `times` 2
        // serves two calls before a later one gets its turn.
        const auto script = std::find_if(scripts_.begin(), scripts_.end(),
                                         [call](const scripted_call& s) { return s.call == call; });
        if (script != scripts_.end()) {
            // Copied out so that the wait and the throw below can run without the registry lock;
            // waiting under it would block all the other controls.
            error = script->error;
            hold = script->hold;
            // With `times` 2 the first use leaves 1 and copies the result; the second reaches 0,
            // moves the result out and then erases the entry. A negative count is never
            // decremented, so such a script lasts until `reset`.
            if (script->remaining > 0 && --script->remaining == 0) {
                result = std::move(script->result);
                scripts_.erase(script);
            } else {
                result = script->result;  // used again by the next call
            }
        }
    }
    // Ends the call here when it throws.
    entered_call entered(sequence, started, std::move(result));
    // The hold comes before the error, so a call scripted with both throws only after its release.
    if (hold) {
        hold->arrive_and_wait();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return entered;
}

entered_call registry::log(testing::engine_call call, std::uint64_t object, std::string arguments) {
    const entered_call::clock::time_point started = entered_call::clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t sequence = first_call_ + calls_.size();
    calls_.push_back({call, object, std::this_thread::get_id(), std::move(arguments)});
    // The result is built directly in the caller's storage, so no `entered_call` is destroyed, and
    // tries to lock again, while this lock is held.
    return entered_call(sequence, started, std::nullopt);
}

void registry::end(std::uint64_t sequence, std::chrono::nanoseconds duration) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The first test keeps the unsigned subtraction from wrapping for records dropped by `reset`.
    // With `first_call_` 5 and two records, just 5 and 6 pass.
    if (sequence >= first_call_ && sequence - first_call_ < calls_.size()) {
        // At least a nanosecond: zero marks a call still running.
        calls_[sequence - first_call_].duration = std::max(duration, std::chrono::nanoseconds(1));
    }
}

template <class Observed>
std::uint64_t registry::add(std::map<std::uint64_t, Observed*>& live, Observed& object) {
    // Cores and engines draw from one counter that starts at 1 and only grows, so an id names one
    // object and the highest key in a map is its newest entry. The map keeps a plain pointer and
    // owns nothing.
    const std::lock_guard<std::mutex> lock(mutex_);
    live.emplace(++last_id_, &object);
    return last_id_;
}

template <class Observed>
void registry::remove(std::map<std::uint64_t, Observed*>& live, std::uint64_t id) {
    // A destructor calling this waits here until a `fire` or `snapshot` running under the lock is
    // done. An unknown id is ignored.
    const std::lock_guard<std::mutex> lock(mutex_);
    live.erase(id);
}

std::uint64_t registry::add_core(observed_core& core) {
    return add(cores_, core);
}

void registry::remove_core(std::uint64_t id) {
    remove(cores_, id);
}

std::uint64_t registry::add_engine(observed_engine& engine) {
    return add(engines_, engine);
}

void registry::remove_engine(std::uint64_t id) {
    remove(engines_, id);
}

void registry::thread_started() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++threads_;
}

void registry::thread_stopped() {
    const std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
}

void registry::state_dump_created() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++state_dumps_;
}

void registry::state_dump_destroyed() {
    const std::lock_guard<std::mutex> lock(mutex_);
    --state_dumps_;
}

testing::settings registry::current_settings() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

std::vector<testing::call_record> registry::calls() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void registry::script(testing::engine_call call, std::exception_ptr error,
                      std::shared_ptr<testing::hold_state> hold, int times) {
    // A stored count of 0 would fail the `remaining > 0` test in `enter` and so act as unlimited.
    if (times == 0) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back({call, std::move(error), std::move(hold), std::nullopt, times});
}

void registry::script(testing::engine_call call, testing::scripted_result result, int times) {
    if (times == 0) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back({call, nullptr, nullptr, std::move(result), times});
}

bool registry::fire(std::uint64_t engine, testing::session_event&& event) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = engines_.find(engine);
    if (found == engines_.end()) {
        return false;
    }
    // Runs under the lock so that the engine cannot leave the map meanwhile. When no engine is
    // found, the event is left unmoved.
    found->second->fire(std::move(event));
    return true;
}

bool registry::fire(testing::device_event&& event) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (cores_.empty()) {
        return false;
    }
    // The last key belongs to the most recently added core still alive.
    cores_.rbegin()->second->fire(std::move(event));
    return true;
}

testing::live_counts registry::live_objects() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {static_cast<int>(cores_.size()), static_cast<int>(engines_.size()), state_dumps_,
            threads_};
}

std::vector<std::uint64_t> registry::live_engines() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint64_t> ids;
    for (const auto& entry : engines_) {
        ids.push_back(entry.first);
    }
    return ids;
}

std::optional<std::uint64_t> registry::live_core() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (cores_.empty()) {
        return std::nullopt;
    }
    return cores_.rbegin()->first;
}

std::optional<testing::engine_snapshot> registry::engine_state(std::uint64_t engine) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = engines_.find(engine);
    if (found == engines_.end()) {
        return std::nullopt;
    }
    return found->second->snapshot();
}

std::optional<testing::core_snapshot> registry::core_state() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (cores_.empty()) {
        return std::nullopt;
    }
    return cores_.rbegin()->second->snapshot();
}

void registry::configure(const testing::settings& choices) {
    const std::lock_guard<std::mutex> lock(mutex_);
    settings_ = choices;
}

void registry::reset() {
    const std::lock_guard<std::mutex> lock(mutex_);
    settings_ = testing::settings();
    // Must come before `clear`, which sets the size to 0. Live objects, ids and the thread and
    // dump counts stay, as what they describe outlives a reset. A call already held keeps its own
    // share of the hold and still waits for its release.
    first_call_ += calls_.size();
    calls_.clear();
    scripts_.clear();
    audio_devices_.reset();
    cameras_.reset();
    preferred_device_refusals_ = 0;
}

std::vector<zarvo::parla::internal::hmx_device> registry::audio_devices(
    const std::vector<zarvo::parla::internal::hmx_device>& defaults) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // An empty list that was set counts as a choice and yields no devices; `defaults` applies just
    // when nothing was set.
    return audio_devices_ ? *audio_devices_ : defaults;
}

std::vector<zarvo::parla::camera_device> registry::cameras(
    const std::vector<zarvo::parla::camera_device>& defaults) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return cameras_ ? *cameras_ : defaults;
}

void registry::set_audio_devices(std::vector<zarvo::parla::internal::hmx_device> devices) {
    const std::lock_guard<std::mutex> lock(mutex_);
    audio_devices_ = std::move(devices);
}

void registry::set_cameras(std::vector<zarvo::parla::camera_device> cameras) {
    const std::lock_guard<std::mutex> lock(mutex_);
    cameras_ = std::move(cameras);
}

void registry::refuse_next_preferred_device() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++preferred_device_refusals_;
}

bool registry::take_preferred_device_refusal() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Refusals add up: two requests make the next two takes return true and the third false.
    if (preferred_device_refusals_ == 0) {
        return false;
    }
    --preferred_device_refusals_;
    return true;
}

}  // namespace parla_media
