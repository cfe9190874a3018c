#pragma once

#include <string>

namespace nuvik {

/// A service address split into scheme, host and path. There is no port: whatever stands
/// between "://" and the next "/" (a port or user information included) is the host.
struct url {
    /// The three parts as given, unchecked.
    url(const std::string& scheme, const std::string& host, const std::string& path);
    /// Parses `text`; never fails. The scheme is the text before the first "://" (empty when
    /// there is none), the host runs up to the next "/", and the path is the rest from that
    /// "/", query included, or "/" when there is none. Nothing is decoded or validated.
    explicit url(const std::string& text);

    std::string scheme;
    std::string host;
    std::string path;
};

}  // namespace nuvik
