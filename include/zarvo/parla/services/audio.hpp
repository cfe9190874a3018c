#pragma once

#include <string>
#include <variant>

#include "zarvo/parla/audio_capture_mode.hpp"
#include "zarvo/parla/export.hpp"
#include "zarvo/parla/service_result.hpp"

/// The audio services, reached through `sdk::audio()`. Every operation may be called from any
/// thread and returns at once; its result completes on the SDK thread.
namespace zarvo::parla::services {

/// The local participant's audio.
class ZARVO_PARLA_EXPORT local_audio {
public:
    /// Starts sending the local audio in the joined conference.
    virtual service_result<void> start() = 0;

    /// Stops sending the local audio in the joined conference.
    virtual service_result<void> stop() = 0;

    /// Captures without processing from now on.
    virtual service_result<void> set_capture_mode(const audio_capture_mode::unprocessed& mode) = 0;

    /// Captures with the given processing from now on.
    virtual service_result<void> set_capture_mode(const audio_capture_mode::standard& mode) = 0;

    /// Resolves with the capture mode in use.
    virtual service_result<
        std::variant<audio_capture_mode::unprocessed, audio_capture_mode::standard>>
    get_capture_mode() = 0;

protected:
    // Part of the library object: never deleted through this interface.
    ~local_audio() = default;
};

/// Hearing remote participants of the joined conference.
class ZARVO_PARLA_EXPORT remote_audio {
public:
    /// Starts hearing a participant.
    virtual service_result<void> start(const std::string& participant_id) = 0;

    /// Stops hearing a participant.
    virtual service_result<void> stop(const std::string& participant_id) = 0;

protected:
    ~remote_audio() = default;
};

/// The audio service. Both accessors return the same object on every call, valid as long as the
/// `sdk` object lives.
class ZARVO_PARLA_EXPORT audio {
public:
    virtual local_audio& local() = 0;
    virtual remote_audio& remote() = 0;

protected:
    ~audio() = default;
};

}  // namespace zarvo::parla::services
