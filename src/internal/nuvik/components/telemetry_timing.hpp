#pragma once

#include <chrono>

/// The length of the second that the telemetry configuration counts its sampling period and its
/// time to live in. Tests shorten it; the library itself never changes it. Process-wide and
/// guarded by a mutex, so any thread may read or set it; the component reads it each time it
/// arms a timer.
namespace nuvik::telemetry_timing {

/// 1 s unless a test set another.
std::chrono::milliseconds second();

/// Timers armed from now on count one configured second as `length`.
void set_second(std::chrono::milliseconds length);

/// Puts the library's own second back.
void restore_defaults();

}  // namespace nuvik::telemetry_timing
