#pragma once

#include <chrono>

/// The periods of the signalling session, read when a session is built. Tests shorten them;
/// the library itself never changes them. Process-wide and guarded by a mutex, so any thread
/// may read or set them.
namespace nuvik::session_timing {

/// The keep-alive period of the signalling WebSocket: 30 s unless a test set another.
std::chrono::milliseconds keep_alive_period();

/// Sessions built from now on write their keep-alive every `period`.
void set_keep_alive_period(std::chrono::milliseconds period);

/// The unit of the signalling link's reconnection waits (2, 4, 8 and 16 units): 1 s unless a
/// test set another.
std::chrono::milliseconds backoff_unit();

/// Sessions built from now on count their reconnection waits in `unit`.
void set_backoff_unit(std::chrono::milliseconds unit);

/// Puts every period back to the library's own.
void restore_defaults();

}  // namespace nuvik::session_timing
