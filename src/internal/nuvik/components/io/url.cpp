/*
 * Splits an address with plain substring searches, leaving the scheme empty when it is absent.
 */
#include "internal/nuvik/components/io/url.hpp"

namespace nuvik {

url::url(const std::string& scheme, const std::string& host, const std::string& path)
    : scheme(scheme), host(host), path(path) {}

url::url(const std::string& text) : path("/") {
    constexpr const char* kSeparator = "://";
    std::string::size_type host_start = 0;
    if (const auto separator = text.find(kSeparator); separator != std::string::npos) {
        scheme = text.substr(0, separator);
        host_start = separator + 3;
    }
    const auto slash = text.find('/', host_start);
    host = text.substr(host_start,
                       slash == std::string::npos ? std::string::npos : slash - host_start);
    if (slash != std::string::npos) {
        path = text.substr(slash);
    }
}

}  // namespace nuvik
