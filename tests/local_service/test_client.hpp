#pragma once

#include <openssl/ssl.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <optional>
#include <string>

#include "local_service/options.hpp"
#include "local_service/records.hpp"

namespace local_service_test {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;

/// A plain blocking TLS client with a chosen version range, trusting the test root.
class test_client {
public:
    explicit test_client(int min_version = TLS1_2_VERSION, int max_version = TLS1_2_VERSION)
        : tls_(ssl::context::tls_client) {
        SSL_CTX* native = tls_.native_handle();
        if (min_version < TLS1_2_VERSION) {
            ::SSL_CTX_set_security_level(native, 0);
            ::SSL_CTX_set_cipher_list(native, "DEFAULT:@SECLEVEL=0");
        }
        ::SSL_CTX_set_min_proto_version(native, min_version);
        ::SSL_CTX_set_max_proto_version(native, max_version);
        tls_.load_verify_file(local_service::test_ca_file());
        tls_.set_verify_mode(ssl::verify_peer);
    }

    /// Connects to `address` and completes the handshake; the error, if any.
    beast::error_code connect(const std::string& address = "127.0.0.1",
                              const std::string& host = "localhost") {
        stream_.emplace(io_, tls_);
        buffer_.clear();
        ::SSL_set_tlsext_host_name(stream_->native_handle(), host.c_str());
        stream_->set_verify_callback(ssl::host_name_verification(host));
        beast::error_code error;
        beast::get_lowest_layer(*stream_).connect(
            net::ip::tcp::endpoint(net::ip::make_address(address), 443), error);
        if (!error) {
            stream_->handshake(ssl::stream_base::client, error);
        }
        return error;
    }

    http::response<http::string_body> get(const std::string& target) {
        http::request<http::string_body> request(http::verb::get, target, 11);
        request.set("Host", "localhost");
        request.set("X-First", "1");
        request.insert("x-first", "2");
        http::write(*stream_, request);
        http::response<http::string_body> response;
        beast::flat_buffer buffer;
        http::read(*stream_, buffer, response);
        return response;
    }

    /// Writes a request without waiting for its reply.
    void send(http::verb method, const std::string& target, std::string body = {},
              const local_service::header_list& headers = {}) {
        http::request<http::string_body> request(method, target, 11);
        request.set("Host", "localhost");
        for (const auto& [name, value] : headers) {
            request.insert(name, value);
        }
        request.body() = std::move(body);
        request.prepare_payload();
        http::write(*stream_, request);
    }

    /// Reads the next reply; the error, if the connection failed or ended first.
    beast::error_code receive(http::response<http::string_body>& response) {
        beast::error_code error;
        http::read(*stream_, buffer_, response, error);
        return error;
    }

    /// Sends a request and reads its reply; a reply with status 0 when none could be read.
    http::response<http::string_body> exchange(http::verb method, const std::string& target,
                                               std::string body = {},
                                               const local_service::header_list& headers = {}) {
        send(method, target, std::move(body), headers);
        http::response<http::string_body> response;
        if (receive(response)) {
            response.result(0);
        }
        return response;
    }

    /// The status of the next reply; 0 when none could be read.
    unsigned receive_status() {
        http::response<http::string_body> response;
        return receive(response) ? 0 : response.result_int();
    }

    /// Closes the TCP connection without a word.
    void disconnect() { beast::get_lowest_layer(*stream_).close(); }

    const char* protocol() { return ::SSL_get_version(stream_->native_handle()); }
    beast::ssl_stream<beast::tcp_stream>& stream() { return *stream_; }

private:
    net::io_context io_;
    ssl::context tls_;
    std::optional<beast::ssl_stream<beast::tcp_stream>> stream_;
    beast::flat_buffer buffer_;
};

/// A blocking WebSocket client of the service's sessions, trusting the test root.
class test_websocket {
public:
    test_websocket() : tls_(ssl::context::tls_client), ws_(io_, tls_) {
        tls_.load_verify_file(local_service::test_ca_file());
        tls_.set_verify_mode(ssl::verify_peer);
    }

    /// Connects to 127.0.0.1 and opens a session at `target`; the error, if any.
    beast::error_code open(const std::string& target) {
        beast::error_code error;
        auto& tls = ws_.next_layer();
        ::SSL_set_tlsext_host_name(tls.native_handle(), "localhost");
        beast::get_lowest_layer(ws_).connect(
            net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 443), error);
        if (!error) {
            tls.handshake(ssl::stream_base::client, error);
        }
        if (!error) {
            ws_.handshake("localhost", target, error);
        }
        return error;
    }

    /// Sends `text` as one text message; the error, if any.
    beast::error_code write(const std::string& text) {
        beast::error_code error;
        ws_.write(net::buffer(text), error);
        return error;
    }

    /// The next message; empty when the session failed or ended first.
    std::string read() {
        beast::flat_buffer buffer;
        beast::error_code error;
        ws_.read(buffer, error);
        return error ? std::string() : beast::buffers_to_string(buffer.data());
    }

private:
    net::io_context io_;
    ssl::context tls_;
    beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
};

}  // namespace local_service_test
