#pragma once

#include <chrono>

#include "internal/nuvik/common/hook_value.hpp"

namespace nuvik {

/// A period the library reads and tests replace: the state behind each timing seam.
using duration_hook = hook_value<std::chrono::milliseconds>;

}  // namespace nuvik
