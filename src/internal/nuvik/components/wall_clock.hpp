#pragma once

#include <chrono>
#include <cstdint>

namespace nuvik {

/// The wall clock in milliseconds since the Unix epoch, truncated toward zero: the time the
/// telemetry uploads are stamped with.
inline std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace nuvik
