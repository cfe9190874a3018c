#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "local_service/route.hpp"
#include "local_service/service_state.hpp"
#include "local_service/upgrade.hpp"

namespace local_service {

class connection_hub;

/// One accepted connection: the TLS handshake, then requests read, recorded and answered one
/// after the other until the client goes, the service cuts it, or the service stops.
class http_session : public std::enable_shared_from_this<http_session> {
public:
    http_session(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                 std::shared_ptr<service_state> state, connection_hub& hub, std::uint64_t id);

    void start();
    /// Cuts the connection with a TCP reset.
    void reset();
    /// Closes the connection without a word, at shutdown.
    void close();

private:
    using error_code = boost::system::error_code;

    void on_handshake(error_code error);
    void read_next_request();
    void on_head(error_code error);
    void on_body(error_code error);
    /// Chooses the reply to `request` and writes it, after its delay.
    void answer(const recorded_request& request);
    void send(reply answer);
    void on_sent(error_code error, bool keep_alive, const std::function<void()>& after_written);
    /// The request stream ended or failed.
    void on_end(error_code error);
    /// The connection is closed or cut: no more reads or writes.
    void end_connection();
    recorded_request head_record() const;

    tls_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::optional<boost::beast::http::response<boost::beast::http::string_body>> response_;
    boost::asio::steady_timer delay_;
    const std::shared_ptr<service_state> state_;
    connection_hub& hub_;
    const std::uint64_t id_;
    std::size_t record_index_ = 0;
    std::chrono::steady_clock::time_point received_at_{};
    bool open_ = true;
};

}  // namespace local_service
