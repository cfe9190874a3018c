/*
 * Searches the request target, then the headers in list order, and returns a refusal text for the
 * first CR or LF found.
 */
#include "internal/nuvik/components/io/line_break_check.hpp"

namespace nuvik {

namespace {

bool has_line_break(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::optional<std::string> find_line_break(const std::string& target, const header_list& headers) {
    if (has_line_break(target)) {
        return std::string("Refusing request: CR or LF in the request target");
    }
    for (const auto& [name, value] : headers) {
        if (has_line_break(name)) {
            return std::string("Refusing request: CR or LF in a header name");
        }
        // The name has already passed its own check, so quoting it cannot bring a line break into
        // the message.
        if (has_line_break(value)) {
            return "Refusing request: CR or LF in the value of header " + name;
        }
    }
    return std::nullopt;
}

}  // namespace nuvik
