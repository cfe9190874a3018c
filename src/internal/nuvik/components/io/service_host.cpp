#include "internal/nuvik/components/io/service_host.hpp"

#include <algorithm>
#include <cstdlib>

#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/io/socket.hpp"

namespace nuvik {

bool is_valid_host_name(std::string_view text) {
    // ASCII only, whatever the process's locale.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

std::string choose_service_host(const char* configured, std::string_view built_in) {
    if (configured == nullptr || *configured == '\0') {
        return std::string(built_in);
    }
    if (!is_valid_host_name(configured)) {
        // The value itself is not logged: it is outside input and may hold anything.
        NUVIK_LOG_WARNING << "ZARVO_PARLA_SERVICE_HOST is not a host name and is ignored";
        return std::string(built_in);
    }
    return configured;
}

std::string socket::base_url() {
    static const std::string address =
        "https://" +
        choose_service_host(std::getenv("ZARVO_PARLA_SERVICE_HOST"), PARLA_SERVICE_HOST);
    return address;
}

}  // namespace nuvik
