#pragma once

#include <chrono>

/// A test seam for the pause that spatial audio managers keep between two update requests: a
/// test shortens or lengthens it for the requests posted from now on. Any thread may use it.
namespace nuvik::spatial_update_delay_hook {

/// The pause of production code.
inline constexpr std::chrono::milliseconds default_delay{300};

/// Requests posted from now on are followed by a pause of `delay`.
void set(std::chrono::milliseconds delay);

/// Back to `default_delay`.
void clear();

/// The pause that follows a request posted now.
std::chrono::milliseconds current();

}  // namespace nuvik::spatial_update_delay_hook
