#pragma once

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "local_service/options.hpp"
#include "support/public_calls.hpp"

namespace parla_bench {

/// The identify body the library sends for the user "Alice" with no external id or avatar.
inline const char* const kAliceIdentifyBody =
    R"({"externalId":"","name":"Alice","avatarUrl":"","deviceType":"MACOS",)"
    R"("deviceIdentifier":"0000-0000","sdkVersion":"2.2.0"})";

/// The baselines' bare Boost.Beast client of the local service: synchronous on the calling
/// thread, it speaks as the library does (TLS 1.2, the test root, the host resolved for every
/// connection, Nagle's algorithm off) and sends the library's headers. It keeps one HTTPS
/// connection alive for its requests; WebSocket links are the caller's, one connection each.
class bare_service_client {
public:
    using tls_stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using websocket_link = boost::beast::websocket::stream<tls_stream>;

    bare_service_client() : tls_(make_tls_context()), rest_(io_, tls_) { connect(rest_); }

    bare_service_client(const bare_service_client&) = delete;
    bare_service_client& operator=(const bare_service_client&) = delete;

    /// The identify POST; its user token goes as "X-Token" with every later request, as the
    /// session's requests carry it.
    void identify() {
        const std::string reply =
            request(boost::beast::http::verb::post, "/v2/users/identify", kAliceIdentifyBody);
        token_ = std::string(boost::json::parse(reply).at("jwt_user_token").as_string());
    }

    /// The logout POST, after which requests carry no "X-Token" again.
    void logout() {
        request(boost::beast::http::verb::post, "/v1/users/logout", "");
        token_.clear();
    }

    const std::string& token() const { return token_; }

    /// A new link to the session's WebSocket with the user token. With `own_context`, over a
    /// TLS context made for it with the trust store read again, as the library makes one for
    /// every socket object; it lasts until the next such link is opened.
    websocket_link open_websocket(bool own_context = false) {
        if (own_context) {
            link_tls_.reset();
            link_tls_ = std::make_unique<boost::asio::ssl::context>(make_tls_context());
        }
        websocket_link link(io_, own_context ? *link_tls_ : tls_);
        connect(link.next_layer());
        link.handshake("localhost", "/v2/session?Token=" + token_);
        return link;
    }

    /// One request on the kept connection; its reply's body. A status other than 200 ends the
    /// program, as a benchmark cannot go on.
    std::string request(boost::beast::http::verb method, const std::string& target,
                        const std::string& body) {
        namespace http = boost::beast::http;
        http::request<http::string_body> sent(method, target, 11);
        sent.set(http::field::host, "localhost");
        sent.set(http::field::user_agent, "cppsdk/2.2.0/MacOS");
        sent.set(http::field::authorization, "Bearer " + access_token());
        if (!token_.empty()) {
            sent.set("X-Token", token_);
        }
        if (method != http::verb::get) {
            sent.set(http::field::content_type, "application/json");
            sent.body() = body;
        }
        sent.prepare_payload();
        http::write(rest_, sent);
        http::response<http::string_body> reply;
        http::read(rest_, buffer_, reply);
        if (reply.result_int() != 200) {
            std::fprintf(stderr, "%s answered %u\n", target.c_str(), reply.result_int());
            std::abort();
        }
        return std::move(reply.body());
    }

    std::string post(const std::string& target, const std::string& body) {
        return request(boost::beast::http::verb::post, target, body);
    }

private:
    static boost::asio::ssl::context make_tls_context() {
        boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
        // The file's bytes as the trust store, read each time, as the library reads it.
        std::ifstream file(local_service::test_ca_file(), std::ios::binary);
        const std::string roots((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        tls.add_certificate_authority(boost::asio::buffer(roots));
        tls.set_verify_mode(boost::asio::ssl::verify_peer);
        return tls;
    }

    void connect(tls_stream& stream) {
        SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
        stream.set_verify_callback(boost::asio::ssl::host_name_verification("localhost"));
        boost::beast::get_lowest_layer(stream).connect(resolver_.resolve("localhost", "443"));
        boost::beast::get_lowest_layer(stream).socket().set_option(
            boost::asio::ip::tcp::no_delay(true));
        stream.handshake(boost::asio::ssl::stream_base::client);
    }

    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    std::unique_ptr<boost::asio::ssl::context> link_tls_;
    boost::asio::ip::tcp::resolver resolver_{io_};
    tls_stream rest_;
    boost::beast::flat_buffer buffer_;
    std::string token_;
};

}  // namespace parla_bench
