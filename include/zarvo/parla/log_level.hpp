#pragma once

#include <cstdint>

namespace zarvo::parla {

/// Levels of the library's log lines. A line is written when the level set with
/// `sdk::set_log_settings` is at least the line's level; `off` writes nothing.
enum class log_level : std::int32_t {
    off = 0,
    error = 1,
    warning = 2,
    info = 3,
    debug = 4,
    verbose = 5,
};

}  // namespace zarvo::parla
