#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace local_service {

using header_list = std::vector<std::pair<std::string, std::string>>;

/// One request as the service received it.
struct recorded_request {
    std::string method;
    std::string target;
    /// Every field as it came, in order, names in their own letter case.
    header_list headers;
    std::string body;
    /// Which connection carried it (see `connection_record::id`).
    std::uint64_t connection = 0;
    /// False when the service cut the connection before reading the body.
    bool complete = false;
};

/// One connection whose TLS handshake succeeded.
struct connection_record {
    std::uint64_t id = 0;
    /// The negotiated protocol as OpenSSL names it, for example "TLSv1.2".
    std::string protocol;
    /// The server name the client sent, empty when it sent none.
    std::string server_name;
};

}  // namespace local_service
