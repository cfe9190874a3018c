#pragma once

#include <boost/asio/ssl/context.hpp>

#include <map>
#include <memory>

#include "local_service/options.hpp"

namespace local_service {

/// The server context for the options' certificate and TLS versions. Throws
/// `boost::system::system_error` when a certificate file cannot be used.
boost::asio::ssl::context make_server_tls_context(const options& settings);

/// The service's TLS contexts, one per certificate, each made when first chosen and kept until
/// the service goes, since the connections accepted with it go on using it. Listeners take the
/// current one for each connection they accept. Used on the service's thread only, once built.
class tls_identities {
public:
    /// Makes the context of the options' certificate, the current one. Throws as
    /// `make_server_tls_context`.
    explicit tls_identities(options settings);

    tls_identities(const tls_identities&) = delete;
    tls_identities& operator=(const tls_identities&) = delete;

    /// Connections accepted from now on present `identity`. Throws as `make_server_tls_context`,
    /// the current context left as it was.
    void choose(certificate identity);
    boost::asio::ssl::context& current() { return *current_; }

private:
    options settings_;
    std::map<certificate, std::unique_ptr<boost::asio::ssl::context>> contexts_;
    boost::asio::ssl::context* current_ = nullptr;
};

}  // namespace local_service
