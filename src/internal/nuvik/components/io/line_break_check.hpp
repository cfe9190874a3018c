#pragma once

#include <optional>
#include <string>

#include "internal/nuvik/components/io/request.hpp"

namespace nuvik {

/// Why a request head must not be written: its target, or a header name or value, carries a
/// CR or LF. The HTTP writer passes both through unchanged, so such a text (a token from the
/// application or from the service) would end its line and start header lines of its own.
/// Empty when the head is clean. The text names the header but never shows a value.
std::optional<std::string> find_line_break(const std::string& target, const header_list& headers);

}  // namespace nuvik
