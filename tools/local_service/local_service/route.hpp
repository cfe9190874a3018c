#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "local_service/records.hpp"

namespace local_service {

/// What a route answers. The service adds "Content-Length" and keeps the connection open.
struct reply {
    unsigned status = 200;
    /// Sent in this order; a name given twice is sent twice.
    header_list headers;
    std::string body;
    /// Waited on the service's own thread before the reply is written.
    std::chrono::milliseconds delay{0};
    /// Runs on the service's thread once the reply has been written, for what a service does
    /// after it answered (such as pushing on a WebSocket); not when the connection failed first.
    std::function<void()> after_written;
};

/// Builds the reply to one request; runs on the service's thread.
using route_handler = std::function<reply(const recorded_request&)>;

}  // namespace local_service
