#pragma once

#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "zarvo/parla/log_level.hpp"

namespace nuvik {

/// One log line: built by a statement, streamed into, and written when the statement ends.
/// Whether the line is written is decided once, at construction, so a disabled line costs only
/// that comparison. Usable from any thread.
class logger {
public:
    using log_level = zarvo::parla::log_level;

    logger(log_level level, std::string_view file_tag, int line);
    ~logger();

    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    template <class T>
    logger& operator<<(const T& value) {
        if (enabled_) {
            *text_ << value;
        }
        return *this;
    }

    /// Appends the `what()` text of the exception, or "unknown exception" when it holds no
    /// standard exception (an empty pointer included).
    logger& operator<<(const std::exception_ptr& error);

    /// Whether a line of `level` would be written now.
    static bool is_enabled(log_level level) noexcept;

    static void set_log_level(log_level level);
    static log_level get_log_level();
    static void set_media_engine_log_level(log_level level);
    static log_level get_media_engine_log_level();

    /// Adds the daily log file in `dir` to the process-wide logger and logs, at debug level,
    /// when it rotates; nothing for an empty `dir`. Throws `zarvo::parla::exception`
    /// "Cannot log to directory {}: {}" when it cannot be used. Not to be called while other
    /// threads may write lines: the process-wide logger's list of outputs takes no lock.
    static void set_log_directory(const std::string& dir);

    /// The whole process-wide configuration, as `sdk::set_log_settings` applies it: both levels
    /// and the daily file in `dir`, added before the library's lines are switched on so that no
    /// thread writes while it goes in. When the directory cannot be used the levels are still
    /// set, and then the error of `set_log_directory` is thrown.
    static void apply_settings(log_level sdk_level, log_level media_level, const std::string& dir);

private:
    const bool enabled_;
    const log_level level_;
    std::string file_tag_;
    const int line_;
    std::optional<std::ostringstream> text_;  // made only for enabled lines
};

/// Turns a finished line into a statement of type void, for the macro below.
struct logger_voidify {
    void operator&(logger&) const noexcept {}
};

}  // namespace nuvik

// The file tag is the source path relative to src/ (the build maps the prefix away). A line
// that is not written evaluates none of what is streamed into it, which keeps the texts of
// verbose lines off the paths that run for every request.
#define NUVIK_LOG(level)                                           \
    !::nuvik::logger::is_enabled(::zarvo::parla::log_level::level) \
        ? (void)0                                                  \
        : ::nuvik::logger_voidify() &                              \
              ::nuvik::logger(::zarvo::parla::log_level::level, __FILE__, __LINE__)
#define NUVIK_LOG_ERROR NUVIK_LOG(error)
#define NUVIK_LOG_WARNING NUVIK_LOG(warning)
#define NUVIK_LOG_INFO NUVIK_LOG(info)
#define NUVIK_LOG_DEBUG NUVIK_LOG(debug)
#define NUVIK_LOG_VERBOSE NUVIK_LOG(verbose)
