#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace local_service {

using tls_stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

/// A connection whose request asked for a protocol upgrade, handed over whole: the TLS stream,
/// what was read past the request, and the request (already recorded).
struct upgrade_request {
    tls_stream stream;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::string_body> request;
    std::uint64_t connection;
    /// Where the request stands among the recorded ones.
    std::size_t request_index = 0;
};

/// Takes over upgraded connections; runs on the service's thread. Without one, an upgrade
/// request is answered by the routes like any other.
using upgrade_handler = std::function<void(upgrade_request&&)>;

}  // namespace local_service
