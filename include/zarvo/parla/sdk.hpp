#pragma once

#include <string>

#include "zarvo/parla/export.hpp"
#include "zarvo/parla/log_level.hpp"

namespace zarvo::parla {

/// The library object.
class ZARVO_PARLA_EXPORT sdk {
public:
    /// Process-wide logging configuration.
    struct log_settings {
        log_level sdk_log_level = log_level::off;    ///< level of the library's own lines
        log_level media_log_level = log_level::off;  ///< level handed to the media engine
        std::string log_dir;  ///< directory of the daily log file; empty means no file
    };

    /// Configures logging for the whole process. Only the first call counts; later calls do
    /// nothing, even when the first one failed. May be called before `create`; the media level
    /// counts only for a library object created afterwards. Lines go to standard output and,
    /// with a directory, also to a daily file "cppsdk-<date>-<time>.log" in it that rotates at
    /// the local time of day of this call. Throws `zarvo::parla::exception`
    /// "Cannot log to directory <dir>: <reason>" when the directory cannot be used; the levels
    /// stay set.
    static void set_log_settings(const log_settings& settings);

    virtual ~sdk();
};

}  // namespace zarvo::parla
