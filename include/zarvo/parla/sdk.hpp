#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zarvo/parla/event_handler_connection.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/export.hpp"
#include "zarvo/parla/log_level.hpp"
#include "zarvo/parla/refresh_token.hpp"
#include "zarvo/parla/service_result.hpp"
#include "zarvo/parla/services/audio.hpp"
#include "zarvo/parla/services/conference.hpp"
#include "zarvo/parla/services/device_management.hpp"
#include "zarvo/parla/services/media_io.hpp"
#include "zarvo/parla/services/session.hpp"
#include "zarvo/parla/services/video.hpp"

namespace zarvo::parla {

/// The library object: the entry to every service. All of its logic runs on one thread of its
/// own, the SDK thread; results, event handlers and the refresh callback are called there.
/// None of them may destroy the `sdk`.
class ZARVO_PARLA_EXPORT sdk {
public:
    /// Process-wide logging configuration.
    struct log_settings {
        log_level sdk_log_level = log_level::off;    ///< level of the library's own lines
        log_level media_log_level = log_level::off;  ///< level handed to the media engine
        std::string log_dir;  ///< directory of the daily log file; empty means no file
    };

    /// Creates the library object for an access token (a JSON Web Token). Blocks until the
    /// object is ready and throws what its start-up throws, for example `jwt_exception` for a
    /// token that cannot be read. `refresh_callback` must not be empty (`std::invalid_argument`,
    /// before anything is built): it is called on the SDK thread whenever the library needs a
    /// new access token, and answered through the `refresh_token` it receives. What it throws
    /// fails that refresh.
    static std::unique_ptr<sdk> create(
        const std::string& access_token,
        std::function<void(std::unique_ptr<refresh_token>)>&& refresh_callback);

    /// Configures logging for the whole process. Only the first call in the process counts;
    /// later calls do nothing, even with other values and even when the first one failed. It
    /// must not be called from two threads at once. May be called before `create`; the media
    /// level counts only for a library object created afterwards. Lines go to standard output and,
    /// with a directory, also to a daily file "cppsdk-<date>-<time>.log" in it that rotates at
    /// the local time of day of this call. Throws `zarvo::parla::exception`
    /// "Cannot log to directory <dir>: <reason>" when the directory cannot be used; the levels
    /// stay set.
    static void set_log_settings(const log_settings& settings);

    /// Shuts the library down: leaves and destroys its conferences, closes the session and
    /// stops its thread. Blocks until that is done; never throws. Handlers still registered are
    /// destroyed, on the SDK thread, without being called again; a refresh still unanswered
    /// fails. Destroying the object on its own SDK thread ends the process.
    virtual ~sdk();

    /// The service accessors. They may be called from any thread, post nothing, and return the
    /// same objects on every call, valid as long as this object lives. `session()`,
    /// `conference()` and `device_management()` are views of this object itself.
    virtual services::media_io& media_io() = 0;
    virtual services::audio& audio() = 0;
    virtual services::video& video() = 0;
    virtual services::session& session() = 0;
    virtual services::conference& conference() = 0;
    virtual services::device_management& device_management() = 0;

    /// Registers a handler of one event type. The result completes on the SDK thread once the
    /// handler is registered; from then on it receives every event of its type, until
    /// `event_handler_connection::disconnect`.
    ///
    /// The signalling channel to the service failed.
    virtual connection_result add_event_handler(
        event_handler<signaling_channel_exception>&& handler) = 0;
    /// The service refused the access token.
    virtual connection_result add_event_handler(
        event_handler<invalid_token_exception>&& handler) = 0;
};

}  // namespace zarvo::parla
