#pragma once

#include <string>
#include <vector>

namespace media_engine_test {

/// One media section of a description, as the tests read it.
struct section {
    std::string kind;
    std::string port;
    std::string protocol;
    std::vector<std::string> formats;
    std::vector<std::string> attributes;  ///< the "a=" lines' text after "a="

    /// The value after "a=<name>:", "" for a flag, or "<absent>".
    std::string attribute(const std::string& name) const;
    /// The section's one direction attribute, or "<absent>" when it has none or several.
    std::string direction() const;
};

struct description {
    std::vector<std::string> session_attributes;
    std::vector<section> sections;
    std::string origin;  ///< the "o=" line's value
};

/// Reads `text` as the SDP grammar requires of a complete description: CRLF line ends, "v=0"
/// first, then "o=", "s=" and "t=" before any "m="; every line "<letter>=<value>"; every "m="
/// line with media, port, protocol and at least one format; a "c=" line in every section.
/// Fails the current test (ADD_FAILURE) with the reason when it does not, and returns what it
/// read.
description read_description(const std::string& text);

}  // namespace media_engine_test
