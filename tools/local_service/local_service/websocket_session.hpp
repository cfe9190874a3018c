#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "local_service/service_state.hpp"
#include "local_service/upgrade.hpp"

namespace local_service {

class connection_hub;

/// One upgraded connection: refused with a chosen status, or accepted as a WebSocket session
/// that records what the client sends, answers its pings and its close (unless silent), and
/// pushes messages and misbehaves on demand. Used on the service's thread only.
class websocket_session : public std::enable_shared_from_this<websocket_session> {
public:
    websocket_session(upgrade_request&& upgrade, std::shared_ptr<service_state> state);

    /// Answers the upgrade, after the delay the settings hold if one is due: refused with the
    /// status the settings hold, 404 for a target other than "/v2/session", else accepted.
    void start();
    /// Queues a message for the client, sent after those queued before.
    void push(std::string message, bool binary);
    /// Starts the closing handshake from the service's side, code 1000.
    void close_from_service();
    /// Cuts the connection with a TCP reset.
    void reset();
    /// Closes the connection without a word, at shutdown.
    void close();
    /// Whether the connection has ended.
    bool finished() const { return !open_; }
    /// Whether the session was accepted and is open: one that can be pushed to.
    bool accepted() const { return open_ && record_.has_value(); }
    /// The upgrade request's target, query included.
    std::string target() const { return std::string(request_.target()); }

private:
    using error_code = boost::system::error_code;
    using stream_type = boost::beast::websocket::stream<tls_stream>;

    void answer_upgrade();
    void refuse(unsigned status);
    void on_accept(error_code error);
    void read_next();
    void on_read(error_code error);
    void write_next();
    void on_written(error_code error);
    /// The connection is over: recorded, and the socket closed.
    void end();

    stream_type ws_;
    boost::beast::http::request<boost::beast::http::string_body> request_;
    std::optional<boost::beast::http::response<boost::beast::http::string_body>> refusal_;
    boost::beast::flat_buffer buffer_;
    boost::asio::steady_timer delay_;                  // a delayed upgrade's wait
    std::deque<std::pair<std::string, bool>> outbox_;  // message, binary
    const std::shared_ptr<service_state> state_;
    const std::uint64_t connection_;
    const std::size_t request_index_;
    std::optional<std::size_t> record_;  // set once accepted
    bool open_ = true;
    bool writing_ = false;
};

/// The service's own upgrade handler: a WebSocket session for `upgrade`, tracked by `hub`.
void serve_websocket(upgrade_request&& upgrade, const std::shared_ptr<service_state>& state,
                     connection_hub& hub);

}  // namespace local_service
