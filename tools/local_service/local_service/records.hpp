#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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
    /// When its head arrived.
    std::chrono::steady_clock::time_point received_at{};
    /// When the service began writing its reply (for an upgrade: the refusal, or the handshake
    /// of the WebSocket session it accepted), so a client that holds the reply finds it
    /// recorded. Empty until then, and for good when the service wrote none.
    std::optional<std::chrono::steady_clock::time_point> replied_at;
};

/// One connection whose TLS handshake succeeded.
struct connection_record {
    std::uint64_t id = 0;
    /// The negotiated protocol as OpenSSL names it, for example "TLSv1.2".
    std::string protocol;
    /// The server name the client sent, empty when it sent none.
    std::string server_name;
    /// False once the service no longer holds the connection: it ended, or was handed to an
    /// upgrade handler of the test's own. One that carries a service WebSocket session stays open
    /// as long as the session (see `websocket_record::connection`).
    bool open = true;
};

/// One WebSocket session that the service accepted.
struct websocket_record {
    /// Which connection carried the upgrade (see `connection_record::id`).
    std::uint64_t connection = 0;
    /// The upgrade request's target, query included.
    std::string target;
    /// The client's messages, text or binary, in order of arrival.
    std::vector<std::string> received;
    /// Pings the client sent (each answered unless the session is silent).
    std::size_t pings = 0;
    /// The code of the client's close frame, once one arrived.
    std::optional<std::uint16_t> close_code;
    /// False once the connection has ended, whoever ended it.
    bool open = true;
};

}  // namespace local_service
