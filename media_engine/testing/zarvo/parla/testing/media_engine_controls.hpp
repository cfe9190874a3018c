#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "zarvo/parla/media_engine.hpp"
#include "zarvo/parla/media_engine_base.hpp"
#include "zarvo/parla/media_engine_export.hpp"

/// Test controls of the media engine library: they script the engine's calls, fire its
/// listeners' callbacks, and report what the engine was asked and what is alive. The state they
/// change is process-wide; a test calls `reset()` before it scripts anything. Every function
/// may be called from any thread.
namespace zarvo::parla::internal::testing {

/// The engine's operations, as the call log names them and scripts select them.
enum class engine_call {
    core_create,
    core_destroy,
    get_audio_devices,
    set_preferred_input_audio_device,
    set_preferred_output_audio_device,
    get_camera_devices,
    set_camera,
    set_video_frame_handler,
    engine_create,
    engine_destroy,
    init,
    create_peer_connection,
    set_remote_description,
    create_state_dump,
    set_mute,
    set_output_mute,
    set_remote_mute,
    get_audio_levels,
    get_telemetry_stats,
    add_ice_candidates,
    set_local_media,
    create_answer,
    set_audio_capture_mode,
    get_audio_capture_mode,
    set_video_sink,
};

/// The operation's name, as in the engine's interface ("create_answer").
ZARVO_PARLA_MEDIA_EXPORT const char* to_string(engine_call call) noexcept;

/// One call the engine received, logged when it starts.
struct call_record {
    engine_call call;
    std::uint64_t object = 0;  ///< the core's or engine instance's id; 0 for the creations
    std::thread::id thread;    ///< the calling thread
    std::string arguments;     ///< the arguments as text, separated by ", "
    /// How long the call ran inside the engine, until it returned or threw: a hold's wait, the
    /// start of a creation's threads and the join of a destruction's included. Zero while the
    /// call runs. Benchmarks take the engine's own time out of the library's with it.
    std::chrono::nanoseconds duration{0};
};

/// Every call since the last `reset()`, in the order in which they started.
ZARVO_PARLA_MEDIA_EXPORT std::vector<call_record> calls();
/// The calls of one operation.
ZARVO_PARLA_MEDIA_EXPORT std::vector<call_record> calls(engine_call call);

/// `times` for a script that applies to every later call.
constexpr int every_call = -1;

/// The next `times` calls of `call` throw `error` before they do anything. The destructions
/// cannot be scripted.
ZARVO_PARLA_MEDIA_EXPORT void throw_on_next(engine_call call, std::exception_ptr error,
                                            int times = 1);

/// The next start of an engine core throws `error`, by default an `engine_error` "Engine core
/// failed to start".
ZARVO_PARLA_MEDIA_EXPORT void fail_core_start(std::exception_ptr error = nullptr);

struct hold_state;

/// A call held in the engine: the calling thread waits inside the call until the test releases
/// it. Releasing happens at the latest when the last handle of the hold is destroyed.
class ZARVO_PARLA_MEDIA_EXPORT call_hold {
public:
    explicit call_hold(std::shared_ptr<hold_state> state) noexcept;
    call_hold(call_hold&& other) noexcept;
    call_hold& operator=(call_hold&& other) noexcept;
    ~call_hold();

    /// Waits until the held call has started; false when it has not within `timeout`.
    bool wait_until_reached(std::chrono::milliseconds timeout) const;
    /// Whether the held call has started.
    bool reached() const;
    /// Lets the held call go on (at once, when it has not started yet).
    void release() const;

private:
    std::shared_ptr<hold_state> state_;
};

/// Holds the next call of `call` (not a destruction). Scripts of one operation apply in the
/// order they were made; a throw scripted before a hold comes first.
ZARVO_PARLA_MEDIA_EXPORT call_hold hold_next(engine_call call);

/// The state dump a scripted `create_state_dump` returns: none (null) without bytes, otherwise
/// a dump of exactly these bytes (none at all and NULs included), counted among the live dumps.
struct scripted_state_dump {
    std::optional<std::vector<std::uint8_t>> bytes;
};

/// What a scripted call returns in place of its own result: the levels of `get_audio_levels`,
/// the record of `get_telemetry_stats` (exactly as given) or the dump of `create_state_dump`.
using scripted_result = std::variant<std::vector<audio_level>, telemetry_data, scripted_state_dump>;

/// The next `times` calls of `call` return `result` instead of their own. They are still logged
/// with their arguments, and they take their turn among the throws and holds scripted for the
/// same operation, in the order the scripts were made. Throws `std::invalid_argument` when
/// `result` is not a result of `call`.
ZARVO_PARLA_MEDIA_EXPORT void script_next(engine_call call, scripted_result result, int times = 1);

/// The callbacks of an engine instance's listener.
using session_event = std::variant<session_created, ice_gathering_complete, session_error,
                                   video_track_removed, video_track_added, audio_track_removed,
                                   audio_track_added, hmx_error, peer_connection_status_changed>;

/// The callbacks of the core's device listener.
using device_event = std::variant<audio_device_added, audio_device_removed, audio_device_changed,
                                  audio_device_timeout_failure, video_device_added,
                                  video_device_removed, video_device_changed, video_device_error>;

/// Has the live engine instance `engine` report `event` to its listener, from its own thread,
/// after the events it queued before. False when no such instance is alive.
ZARVO_PARLA_MEDIA_EXPORT bool fire(std::uint64_t engine, session_event event);
/// Has the newest live core report `event` to its device listener, from its own thread. False
/// when no core is alive.
ZARVO_PARLA_MEDIA_EXPORT bool fire(device_event event);

/// What the engine has alive now.
struct live_counts {
    int cores = 0;
    int engines = 0;
    int state_dumps = 0;
    int threads = 0;  ///< the engine's own threads that have not been joined yet
};
ZARVO_PARLA_MEDIA_EXPORT live_counts live_objects();

/// The ids of the live engine instances, oldest first.
ZARVO_PARLA_MEDIA_EXPORT std::vector<std::uint64_t> live_engines();
/// The id of the newest live core.
ZARVO_PARLA_MEDIA_EXPORT std::optional<std::uint64_t> live_core();

/// What an engine instance was told.
struct engine_snapshot {
    std::string user_id;
    bool audio = false;  ///< the creation's flags
    bool video = false;
    bool initialised = false;
    const video_sink_encoded* encoded_sink = nullptr;
    const audio_sink* sink = nullptr;
    const audio_source* source = nullptr;
    bool hmx_conference = false;
    bool no_video_forwarding = false;
    std::string session_id;  ///< of the current peer connection; empty without one
    int peer_connections_created = 0;
    std::size_t remote_sections = 0;    ///< media sections of the offer last applied
    std::size_t remote_candidates = 0;  ///< ICE candidates added to the current peer connection
    bool local_video = false;           ///< the last `set_local_media`
    bool local_audio = false;
    bool muted = false;
    bool output_muted = false;
    std::map<std::string, bool> remote_mutes;
    audio_capture_mode capture_mode = audio_capture_mode::standard;
    const video_sink* remote_video_sink = nullptr;
};
ZARVO_PARLA_MEDIA_EXPORT std::optional<engine_snapshot> engine_state(std::uint64_t engine);

/// What the newest live core was told.
struct core_snapshot {
    log_level level = log_level::off;
    dnr_paths dnr;
    std::string preferred_input_uid;
    std::string preferred_output_uid;
    std::string camera_uid;
    const video_frame_handler* frame_handler = nullptr;
};
ZARVO_PARLA_MEDIA_EXPORT std::optional<core_snapshot> core_state();

/// The cores list `devices` from now on, in place of their one virtual microphone and one
/// virtual speaker, until `reset()`. The test fires the matching added or removed events itself.
ZARVO_PARLA_MEDIA_EXPORT void set_audio_devices(std::vector<hmx_device> devices);
/// The cores list `cameras` from now on, in place of their one virtual camera, until `reset()`.
ZARVO_PARLA_MEDIA_EXPORT void set_cameras(std::vector<camera_device> cameras);
/// The next preferred input or output device is refused even when it is listed: that call
/// returns false and announces nothing.
ZARVO_PARLA_MEDIA_EXPORT void refuse_next_preferred_device();

/// Choices of the engine that tests may change.
struct settings {
    /// `codecs_data::hmx_audio_as_opus` of an HMX conference.
    bool hmx_audio_as_opus = false;
    /// How long ICE gathering takes after a peer connection's first answer.
    std::chrono::milliseconds ice_gathering_delay{5};
};
ZARVO_PARLA_MEDIA_EXPORT void configure(const settings& choices);

/// Back to the default settings and device lists; the scripts, the refusals and the call log are
/// cleared. Live objects stay.
ZARVO_PARLA_MEDIA_EXPORT void reset();

}  // namespace zarvo::parla::internal::testing
