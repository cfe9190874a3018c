#pragma once

#include <boost/asio/ssl/context.hpp>

#include "local_service/options.hpp"

namespace local_service {

/// The server context for the options' certificate and TLS versions. Throws
/// `boost::system::system_error` when a certificate file cannot be used.
boost::asio::ssl::context make_server_tls_context(const options& settings);

}  // namespace local_service
