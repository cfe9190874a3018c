/*
 * Builds the TLS side of the service: a certificate choice picks the file pair, a version choice
 * picks the protocol bounds, and both go into one server context. The class below caches these
 * contexts by certificate and moves a plain pointer between them, so switching certificates
 * affects later handshakes and leaves the earlier contexts in place.
 */
#include "local_service/tls_setup.hpp"

#include <openssl/ssl.h>

#include <string>
#include <utility>

namespace local_service {

namespace {

namespace ssl = boost::asio::ssl;

/// The file name stem of each certificate and its key.
const char* certificate_stem(certificate identity) {
    switch (identity) {
        case certificate::localhost:
            return "localhost";
        case certificate::wrong_host:
            return "wrong_host";
        case certificate::expired:
            return "expired";
        case certificate::unknown_ca:
            return "unknown_ca_localhost";
    }
    return "localhost";
}

struct version_range {
    int min;
    int max;  // 0: the highest the library knows
};

version_range range_of(tls_versions versions) {
    switch (versions) {
        case tls_versions::tls12_and_up:
            return {TLS1_2_VERSION, 0};
        case tls_versions::tls13_only:
            return {TLS1_3_VERSION, TLS1_3_VERSION};
        case tls_versions::tls11_only:
            return {TLS1_1_VERSION, TLS1_1_VERSION};
    }
    // Reached only by a value outside the enumerators; it gets the same bounds as TLS 1.2 and up.
    return {TLS1_2_VERSION, 0};
}

void throw_last_tls_error(const char* what) {
    // Takes the oldest entry off OpenSSL's per-thread error queue, so it must run right after the
    // failed call, before other OpenSSL calls change the queue.
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(::ERR_get_error()),
                                  boost::asio::error::get_ssl_category()),
        what);
}

}  // namespace

boost::asio::ssl::context make_server_tls_context(const options& settings) {
    ssl::context context(ssl::context::tls_server);
    SSL_CTX* native = context.native_handle();

    const version_range range = range_of(settings.versions);
    if (settings.versions == tls_versions::tls11_only) {
        // OpenSSL 3 refuses TLS 1.1 above security level 0.
        ::SSL_CTX_set_security_level(native, 0);
        if (::SSL_CTX_set_cipher_list(native, "DEFAULT:@SECLEVEL=0") != 1) {
            throw_last_tls_error("cipher list");
        }
    }
    // For TLS 1.2 and up the bounds are {TLS1_2_VERSION, 0}, which leaves the top open; the other
    // two choices pass the same version twice, so a client offering anything else fails the
    // handshake.
    if (::SSL_CTX_set_min_proto_version(native, range.min) != 1 ||
        ::SSL_CTX_set_max_proto_version(native, range.max) != 1) {
        throw_last_tls_error("protocol versions");
    }
    // Every connection makes a full handshake, and a long run does not fill a session cache.
    ::SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    ::SSL_CTX_set_options(native, SSL_OP_NO_TICKET);

    const std::string stem = settings.certificate_dir + "/" + certificate_stem(settings.identity);
    context.use_certificate_chain_file(stem + ".pem");
    context.use_private_key_file(stem + ".key", ssl::context::pem);
    return context;
}

tls_identities::tls_identities(options settings) : settings_(std::move(settings)) {
    choose(settings_.identity);
}

void tls_identities::choose(certificate identity) {
    // The lookup inserts an empty entry for a new certificate. If building its context throws, the
    // entry is erased again, so the map holds only finished contexts, and the current pointer, set
    // last, still points to the former one.
    auto& context = contexts_[identity];
    if (!context) {
        options chosen = settings_;
        chosen.identity = identity;
        try {
            context = std::make_unique<ssl::context>(make_server_tls_context(chosen));
        } catch (...) {
            contexts_.erase(identity);
            throw;
        }
    }
    current_ = context.get();
}

}  // namespace local_service
