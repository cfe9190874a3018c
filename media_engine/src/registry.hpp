#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace zarvo::parla::internal::testing {

/// The state one hold shares between the test's handle and the held call.
struct hold_state {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;

    /// Marks the hold reached and waits until it is released.
    void arrive_and_wait();
};

}  // namespace zarvo::parla::internal::testing

namespace parla_media {

namespace testing = zarvo::parla::internal::testing;

/// A live core as the test controls reach it.
class observed_core {
public:
    virtual void fire(testing::device_event&& event) = 0;
    virtual testing::core_snapshot snapshot() const = 0;

protected:
    ~observed_core() = default;
};

/// A live engine instance as the test controls reach it.
class observed_engine {
public:
    virtual void fire(testing::session_event&& event) = 0;
    virtual testing::engine_snapshot snapshot() const = 0;

protected:
    ~observed_engine() = default;
};

class registry;

/// One call under way in the engine, from its entry in the call log to its end: what its script
/// returns in place of its own result, if anything. Its destruction ends the call and writes how
/// long it ran into its record, so a call keeps this alive until it returns.
class [[nodiscard]] entered_call {
public:
    using clock = std::chrono::steady_clock;

    entered_call(std::uint64_t sequence, clock::time_point started,
                 std::optional<testing::scripted_result> result) noexcept;
    entered_call(entered_call&& other) noexcept;
    entered_call(const entered_call&) = delete;
    entered_call& operator=(const entered_call&) = delete;
    entered_call& operator=(entered_call&&) = delete;
    ~entered_call();

    /// The scripted result, empty when the call makes its own.
    std::optional<testing::scripted_result>& scripted() { return result_; }

private:
    std::uint64_t sequence_;
    clock::time_point started_;
    std::optional<testing::scripted_result> result_;
    bool ended_ = false;  ///< moved from: the new owner ends the call
};

/// What the test controls observe and script: the live objects, the call log, the scripted
/// calls and the settings. One per process; every member function locks it.
///
/// Objects add themselves when they are complete and remove themselves first thing in their
/// destructor, so the registry reaches only whole objects; it calls them while it holds its
/// lock, and they never call it back from inside such a call.
class registry {
public:
    static registry& instance();

    /// Logs the start of `call` on `object`, then runs its script: throws the scripted error,
    /// waits while the call is held, or hands over the result the call is to return instead of
    /// its own. The call ends when the returned object goes.
    entered_call enter(testing::engine_call call, std::uint64_t object, std::string arguments);
    /// Logs a call that cannot be scripted (a destruction); it ends when the returned object
    /// goes.
    entered_call log(testing::engine_call call, std::uint64_t object, std::string arguments);
    /// Writes how long the call logged as `sequence` ran, unless a reset has dropped its record.
    void end(std::uint64_t sequence, std::chrono::nanoseconds duration);

    std::uint64_t add_core(observed_core& core);
    void remove_core(std::uint64_t id);
    std::uint64_t add_engine(observed_engine& engine);
    void remove_engine(std::uint64_t id);
    void thread_started();
    void thread_stopped();
    void state_dump_created();
    void state_dump_destroyed();

    testing::settings current_settings();

    // The test controls.
    std::vector<testing::call_record> calls();
    void script(testing::engine_call call, std::exception_ptr error,
                std::shared_ptr<testing::hold_state> hold, int times);
    void script(testing::engine_call call, testing::scripted_result result, int times);
    bool fire(std::uint64_t engine, testing::session_event&& event);
    bool fire(testing::device_event&& event);
    testing::live_counts live_objects();
    std::vector<std::uint64_t> live_engines();
    std::optional<std::uint64_t> live_core();
    std::optional<testing::engine_snapshot> engine_state(std::uint64_t engine);
    std::optional<testing::core_snapshot> core_state();
    void configure(const testing::settings& choices);
    void reset();

    // The device lists of the cores: the test's own, else `defaults`.
    std::vector<zarvo::parla::internal::hmx_device> audio_devices(
        const std::vector<zarvo::parla::internal::hmx_device>& defaults);
    std::vector<zarvo::parla::camera_device> cameras(
        const std::vector<zarvo::parla::camera_device>& defaults);
    void set_audio_devices(std::vector<zarvo::parla::internal::hmx_device> devices);
    void set_cameras(std::vector<zarvo::parla::camera_device> cameras);
    void refuse_next_preferred_device();
    /// Whether a refusal is due; takes it.
    bool take_preferred_device_refusal();

private:
    struct scripted_call {
        testing::engine_call call;
        std::exception_ptr error;
        std::shared_ptr<testing::hold_state> hold;
        std::optional<testing::scripted_result> result;
        int remaining;
    };

    registry() = default;

    template <class Observed>
    std::uint64_t add(std::map<std::uint64_t, Observed*>& live, Observed& object);
    template <class Observed>
    void remove(std::map<std::uint64_t, Observed*>& live, std::uint64_t id);

    std::mutex mutex_;
    std::uint64_t last_id_ = 0;
    std::map<std::uint64_t, observed_core*> cores_;
    std::map<std::uint64_t, observed_engine*> engines_;
    int threads_ = 0;
    int state_dumps_ = 0;
    std::vector<testing::call_record> calls_;
    /// The sequence number of `calls_.front()`: every call logged gets the next one.
    std::uint64_t first_call_ = 0;
    std::vector<scripted_call> scripts_;
    testing::settings settings_;
    std::optional<std::vector<zarvo::parla::internal::hmx_device>> audio_devices_;
    std::optional<std::vector<zarvo::parla::camera_device>> cameras_;
    int preferred_device_refusals_ = 0;
};

}  // namespace parla_media
