#pragma once

#include <exception>
#include <string>

namespace nuvik {

/// The text of an error: the `what()` of a standard exception, "unknown exception" for anything
/// else, an empty pointer included.
std::string error_text(const std::exception_ptr& error);

}  // namespace nuvik
