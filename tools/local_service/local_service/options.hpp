#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace local_service {

/// The certificate the service presents.
enum class certificate {
    localhost,   // for "localhost", "dual-stack.parla.test", 127.0.0.1 and ::1, by the test root
    wrong_host,  // issued by the test root for another host name
    expired,     // for localhost, issued by the test root, expired long ago
    unknown_ca,  // for localhost, issued by a root that nobody trusts
};

/// The TLS versions the service accepts.
enum class tls_versions {
    tls12_and_up,  // TLS 1.2 and 1.3, as a current server would
    tls13_only,
    tls11_only,  // only at security level 0, where OpenSSL 3 still speaks it
};

/// Where and how the service listens.
struct options {
    /// One listener per address. IPv6 listeners take IPv6 only.
    std::vector<boost::asio::ip::address> addresses = {boost::asio::ip::make_address("127.0.0.1"),
                                                       boost::asio::ip::make_address("::1")};
    unsigned short port = 443;
    certificate identity = certificate::localhost;
    tls_versions versions = tls_versions::tls12_and_up;
    /// The folder made by make_test_certificates.sh; the build's own by default.
    std::string certificate_dir = default_certificate_dir();

    static std::string default_certificate_dir();
};

/// The test root that issued the service's certificates (except `certificate::unknown_ca`): the
/// file a client must trust.
std::string test_ca_file(const options& settings = {});

}  // namespace local_service
