#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/response.hpp"
#include "internal/nuvik/components/io/socket.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "internal/nuvik/components/platform_boost/beast_socket_base.hpp"

namespace nuvik {

/// The HTTPS socket: one kept-alive TLS connection carrying one request at a time, which
/// re-establishes a broken connection and sends the request in flight again. Every operation,
/// completion and timer runs on the queue's thread; results complete inside the socket's own
/// handlers.
class beast_https final : public socket, private beast_socket<https_traits> {
public:
    enum class state {
        disconnected = 0,
        connecting = 1,
        connected = 2,
        tls_shutdown = 3,
        shut_down = 4
    };

    /// A disconnected socket on `queue`. Throws `security_check_exception` when the trust store
    /// cannot be set up.
    explicit beast_https(task_queue& queue);
    /// Fails a request or a shutdown still pending with "Destroyed" and closes the connection.
    ~beast_https() override;

    async_result<response> make_request(request&& r) override;
    async_result<void> shutdown() override;

    /// The first connection, made by `socket::create_async`.
    async_result<void> do_connect(const url& address);

private:
    using clock = std::chrono::steady_clock;
    using error_code = boost::system::error_code;

    /// The data of one exchange, shared with the write or read pending on it.
    struct http_request_response {
        boost::beast::http::request<boost::beast::http::string_body> request_message;
        boost::beast::flat_buffer read_buffer;
        std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>>
            response_message;
        header_list request_headers;
    };

    struct current_request {
        std::shared_ptr<http_request_response> exchange;
        solver<response> result_solver;
        /// When this request's first write failed with a broken connection: every resend of it
        /// shares one reconnection budget from then on.
        std::optional<clock::time_point> first_write_failure;
    };

    /// The state changes that carry side effects. Entering `disconnected` with a shutdown
    /// pending goes on to `shut_down` and completes the shutdown as its very last step, after
    /// which the socket may be gone.
    void set_state(state next);

    void make_request_internal();
    void request_write_callback(const std::shared_ptr<http_request_response>& exchange,
                                const error_code& error);
    void request_read_callback(const std::shared_ptr<http_request_response>& exchange,
                               const error_code& error);
    /// The completion of a write or read of `exchange`, handed to `callback`.
    template <class Callback>
    auto exchange_completion(Callback callback, std::shared_ptr<http_request_response> exchange);
    void start_reconnecting(clock::time_point started);
    void do_reconnect();
    void reconnection_attempt_failed(std::exception_ptr error);
    void reconnection_failure(std::exception_ptr error);
    void perform_shutdown_connected_state();
    void on_tls_shutdown(const error_code& error);

    /// Whether `exchange` is still the request in flight.
    bool is_active(const std::shared_ptr<http_request_response>& exchange) const;
    std::unique_ptr<current_request> take_request();
    /// Scheme, "://", host and the exchange's target.
    std::string get_request_uri(const http_request_response& exchange) const;

    url url_;
    state connection_state_ = state::disconnected;
    std::unique_ptr<current_request> active_request_;
    solver<void> shutdown_solver_;
    clock::time_point reconnect_started_{};  // the epoch: none running
    boost::asio::steady_timer reconnect_timer_;
};

}  // namespace nuvik
