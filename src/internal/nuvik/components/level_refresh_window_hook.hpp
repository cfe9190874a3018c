#pragma once

#include <chrono>

/// A test seam for the window during which conferences answer audio-level queries from the
/// levels their last refresh stored: a test shortens or lengthens it for the refreshes that
/// complete from now on. Any thread may use it.
namespace nuvik::level_refresh_window_hook {

/// The window of production code.
inline constexpr std::chrono::milliseconds default_window{500};

/// Refreshes that complete from now on are trusted for `window`.
void set(std::chrono::milliseconds window);

/// Back to `default_window`.
void clear();

/// The window of a refresh that completes now.
std::chrono::milliseconds current();

}  // namespace nuvik::level_refresh_window_hook
