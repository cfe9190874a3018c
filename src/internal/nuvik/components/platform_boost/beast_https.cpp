#include "internal/nuvik/components/platform_boost/beast_https.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "internal/nuvik/components/io/line_break_check.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr auto kWriteDeadline = 5s;
constexpr auto kReadDeadline = 10s;
constexpr auto kTlsShutdownDeadline = 30s;
constexpr auto kReconnectionBudget = 10s;
constexpr auto kFastRetryPeriod = 4s;
constexpr auto kFastRetryDelay = 50ms;
constexpr auto kSlowRetryDelay = 500ms;
constexpr std::uint64_t kReplyBodyLimit = 8 * 1024 * 1024;
constexpr std::uint32_t kReplyHeaderLimit = 8 * 1024;

std::exception_ptr io_failure(const std::string& message) {
    return std::make_exception_ptr(zarvo::parla::io_exception(message));
}

/// Write errors that mean the connection is gone, so that the request may be sent again on a
/// new one.
bool is_reconnectable(const boost::system::error_code& error) {
    if (error.category() != boost::system::system_category()) {
        return false;
    }
    switch (error.value()) {
        case EBADF:
        case ENETRESET:
        case ECONNRESET:
        case ENOTCONN:
        case ESHUTDOWN:
            return true;
        default:
            return false;
    }
}

/// Whether the peer has ended or broken an idle connection: anything readable on it while no
/// request is in flight (its close_notify, its FIN or a reset) means it cannot carry one more.
bool closed_by_peer(net::ip::tcp::socket& socket) {
    if (!socket.is_open()) {
        return false;
    }
    ::pollfd waiting{socket.native_handle(), POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0;
}

http::verb verb_of(request::req_method method) {
    switch (method) {
        case request::req_method::GET:
            return http::verb::get;
        case request::req_method::POST:
            return http::verb::post;
        case request::req_method::DELETE:
            return http::verb::delete_;
        case request::req_method::PUT:
            return http::verb::put;
    }
    return http::verb::get;
}

}  // namespace

async_result<std::unique_ptr<socket>> socket::create_async(task_queue& queue, const url& address) {
    using result_type = async_result<std::unique_ptr<socket>>;
    if (!address.scheme.empty() && address.scheme != "https") {
        return result_type::failed(io_failure("only the https protocol is supported"));
    }
    try {
        auto created = std::make_unique<beast_https>(queue);
        beast_https& connecting = *created;
        // The socket lives in the continuation: a failed connection destroys it.
        return connecting.do_connect(address).then(
            [created = std::move(created)]() mutable -> std::unique_ptr<socket> {
                return std::move(created);
            });
    } catch (const zarvo::parla::exception&) {
        return result_type::failed(std::current_exception());
    } catch (const std::exception& error) {
        return result_type::failed(io_failure(error.what()));
    }
}

beast_https::beast_https(task_queue& queue)
    : beast_socket<https_traits>(queue), url_("", "", "/"), reconnect_timer_(queue_context) {}

beast_https::~beast_https() = default;

async_result<response> beast_https::make_request(request&& r) {
    if (active_request_) {
        NUVIK_LOG_ERROR << "BUG: attempting to execute concurrent HTTP requests on the same socket";
        return make_failed<response>(io_failure("Concurrent request in progress"));
    }
    // A socket whose TLS shutdown failed is still shutting down: it never connects again.
    if (connection_state_ == state::shut_down || connection_state_ == state::tls_shutdown ||
        shutdown_solver_) {
        NUVIK_LOG_WARNING << "Dropping HTTP request on a shutting-down socket";
        return make_failed<response>(io_failure("Shutting down"));
    }
    // Beast writes CR and LF in a target or field as they are: nothing of this head is sent.
    if (const auto refusal = find_line_break(r.target, r.headers)) {
        NUVIK_LOG_ERROR << *refusal;
        return make_failed<response>(io_failure(*refusal));
    }

    auto exchange = std::make_shared<http_request_response>();
    auto& message = exchange->request_message;
    message.version(11);
    message.method(verb_of(r.method));
    message.target(r.target);
    // Each entry replaces earlier fields of the same name, letter case aside.
    for (const auto& [name, value] : r.headers) {
        message.set(name, value);
    }
    message.set(http::field::host, url_.host);
    message.set(http::field::user_agent, user_agent());
    message.body() = std::move(r.body);
    message.prepare_payload();
    if (message.body().empty() &&
        (r.method == request::req_method::GET || r.method == request::req_method::DELETE)) {
        message.erase(http::field::content_length);
    }
    // Kept for the reply, which carries the headers its request was sent with.
    exchange->request_headers = std::move(r.headers);

    async_result_with_solver<response> pending;
    async_result<response> result = std::move(pending.result);
    active_request_ = std::make_unique<current_request>(
        current_request{std::move(exchange), std::move(pending.solver), std::nullopt});
    switch (connection_state_) {
        case state::disconnected:
            start_reconnecting(clock::now());
            break;
        case state::connected: {
            // Servers close keep-alive connections that stay idle. Written on such a one, the
            // request would fail in its read; closed here, its write reconnects and sends it.
            auto& tcp = boost::beast::get_lowest_layer(*tls_stream);
            if (closed_by_peer(tcp.socket())) {
                tcp.close();
            }
            make_request_internal();
            break;
        }
        default:  // connecting: sent once the connection is up
            break;
    }
    return result;
}

async_result<void> beast_https::shutdown() {
    if (connection_state_ == state::shut_down) {
        return make_resolved<void>();
    }
    if (connection_state_ == state::disconnected) {
        set_state(state::shut_down);
        return make_resolved<void>();
    }
    // A TLS shutdown that failed counts as begun: a new one would wait for ever.
    if (shutdown_solver_ || connection_state_ == state::tls_shutdown) {
        NUVIK_LOG_ERROR << "Attempting socket shutdown on a socket which is already shutting down";
        return make_failed<void>(io_failure("Already shutting down"));
    }
    async_result_with_solver<void> pending;
    async_result<void> result = std::move(pending.result);
    shutdown_solver_ = std::move(pending.solver);
    if (connection_state_ == state::connected) {
        perform_shutdown_connected_state();
    }
    return result;
}

async_result<void> beast_https::do_connect(const url& address) {
    connection_state_ = state::connecting;
    const auto alive = lifetime();
    return do_connect_stream(*tls_stream, tls_stream, address)
        .then(
            [this, alive, address]() {
                if (alive.expired()) {
                    return;
                }
                NUVIK_LOG_DEBUG << "HTTP socket connected";
                url_ = address;
                set_state(state::connected);
            },
            [this, alive](std::exception_ptr&& error) {
                if (alive.expired()) {
                    return;
                }
                NUVIK_LOG_ERROR << "HTTP socket failed to connect: " << error;
                set_state(state::disconnected);
            });
}

void beast_https::set_state(state next) {
    connection_state_ = next;
    switch (next) {
        case state::connected:
            reconnect_timer_.cancel();
            reconnect_started_ = {};
            if (active_request_) {
                make_request_internal();
            }
            if (shutdown_solver_) {
                perform_shutdown_connected_state();
            }
            break;
        case state::disconnected:
            if (shutdown_solver_) {
                set_state(state::shut_down);
                // The last step: the owner may destroy the socket in this callback.
                solver<void> finished = std::move(shutdown_solver_);
                std::move(finished).resolve();
            }
            break;
        case state::shut_down:
            reconnection_failure(io_failure("Shut down"));
            break;
        default:
            break;
    }
}

template <class Callback>
auto beast_https::exchange_completion(Callback callback,
                                      std::shared_ptr<http_request_response> exchange) {
    // The stream and the exchange live as long as the operation; the socket may not.
    return [this, callback, alive = lifetime(), stream = tls_stream,
            exchange = std::move(exchange)](const error_code& error, std::size_t) {
        if (!alive.expired()) {
            (this->*callback)(exchange, error);
        }
    };
}

void beast_https::make_request_internal() {
    boost::beast::get_lowest_layer(*tls_stream).expires_after(kWriteDeadline);
    auto exchange = active_request_->exchange;
    NUVIK_LOG_VERBOSE << "Making HTTP request: " << get_request_uri(*exchange);
    auto& message = exchange->request_message;
    http::async_write(*tls_stream, message,
                      exchange_completion(&beast_https::request_write_callback, exchange));
}

void beast_https::request_write_callback(const std::shared_ptr<http_request_response>& exchange,
                                         const error_code& error) {
    if (!is_active(exchange)) {
        return;
    }
    error_code outcome = error;
    if (!outcome && connection_state_ == state::tls_shutdown) {
        // The TLS shutdown has begun: no reply is read any more.
        outcome = net::error::operation_aborted;
    }
    if (outcome) {
        if (is_reconnectable(outcome) && !shutdown_solver_) {
            // Every resend of this request draws on one budget, so that a peer that breaks
            // every connection cannot keep the request in flight for ever.
            auto& first_failure = active_request_->first_write_failure;
            if (!first_failure) {
                first_failure = clock::now();
            }
            if (clock::now() - *first_failure <= kReconnectionBudget) {
                start_reconnecting(*first_failure);
                return;
            }
        }
        NUVIK_LOG_ERROR << "HTTP request " << get_request_uri(*exchange)
                        << " failed in write: " << outcome.message();
        std::move(take_request()->result_solver).fail(io_failure(outcome.message()));
        return;
    }

    boost::beast::get_lowest_layer(*tls_stream).expires_after(kReadDeadline);
    auto& parser = exchange->response_message.emplace();
    parser.body_limit(kReplyBodyLimit);
    parser.header_limit(kReplyHeaderLimit);
    http::async_read(*tls_stream, exchange->read_buffer, parser,
                     exchange_completion(&beast_https::request_read_callback, exchange));
}

void beast_https::request_read_callback(const std::shared_ptr<http_request_response>& exchange,
                                        const error_code& error) {
    if (!is_active(exchange)) {
        return;
    }
    // Out before the result completes, so that its callback may send the next request.
    std::unique_ptr<current_request> finished = take_request();
    if (error) {
        NUVIK_LOG_ERROR << "HTTP request " << get_request_uri(*exchange)
                        << " failed in read: " << error.message();
        if (connection_state_ == state::connected) {
            // What is left of the reply (an oversized body, say) would be read as the reply to
            // the next request. Closed, the connection makes that request's write reconnect,
            // as a passed deadline does.
            boost::beast::get_lowest_layer(*tls_stream).close();
        }
        std::move(finished->result_solver).fail(io_failure(error.message()));
        return;
    }
    auto reply = exchange->response_message->release();
    const auto request_id = reply.find("X-Request-ID");
    const std::string id_part =
        request_id == reply.end() ? " " : "(id=" + std::string(request_id->value()) + ") ";
    NUVIK_LOG_VERBOSE << "HTTP request " << id_part << "for " << get_request_uri(*exchange)
                      << " succeeded with status: " << reply.result_int();
    std::move(finished->result_solver)
        .resolve(response(std::move(reply.body()), static_cast<std::int32_t>(reply.result_int()),
                          std::move(exchange->request_headers),
                          std::string(exchange->request_message.target())));
}

void beast_https::start_reconnecting(clock::time_point started) {
    reconnect_started_ = started;
    NUVIK_LOG_INFO << "Trying to reconnect HTTP socket";
    set_state(state::disconnected);
    do_reconnect();
}

void beast_https::do_reconnect() {
    NUVIK_LOG_DEBUG << "Attempting to connect...";
    // A fresh TLS stream over a fresh TCP stream; the context and its trust store stay.
    close_stream();
    tls_stream = make_stream();
    do_connect(url_).on_error([this, alive = lifetime()](std::exception_ptr&& error) {
        if (!alive.expired()) {
            reconnection_attempt_failed(std::move(error));
        }
    });
}

void beast_https::reconnection_attempt_failed(std::exception_ptr error) {
    if (connection_state_ == state::shut_down) {
        return;
    }
    const auto now = clock::now();
    const auto elapsed = now - reconnect_started_;
    if (elapsed > kReconnectionBudget) {
        reconnection_failure(std::move(error));
        return;
    }
    NUVIK_LOG_DEBUG << "Unsuccessful socket connection, will retry";
    reconnect_timer_.expires_at(now +
                                (elapsed > kFastRetryPeriod ? kSlowRetryDelay : kFastRetryDelay));
    reconnect_timer_.async_wait([this, alive = lifetime()](const error_code& wait_error) {
        if (alive.expired() || wait_error == net::error::operation_aborted) {
            return;
        }
        if (reconnect_started_ == clock::time_point{} || connection_state_ == state::shut_down) {
            return;
        }
        do_reconnect();
    });
}

void beast_https::reconnection_failure(std::exception_ptr error) {
    reconnect_timer_.cancel();
    reconnect_started_ = {};
    if (active_request_) {
        NUVIK_LOG_ERROR << "HTTP request failed after unsuccessful attempts to connect socket: "
                        << error;
        std::move(take_request()->result_solver).fail(std::move(error));
    }
}

void beast_https::perform_shutdown_connected_state() {
    connection_state_ = state::tls_shutdown;
    auto& tcp = boost::beast::get_lowest_layer(*tls_stream);
    // A request in flight ends through its own completion, with the cancellation error.
    tcp.cancel();
    tcp.expires_after(kTlsShutdownDeadline);
    tls_stream->async_shutdown(
        [this, alive = lifetime(), stream = tls_stream](const error_code& error) {
            if (!alive.expired()) {
                on_tls_shutdown(error);
            }
        });
}

void beast_https::on_tls_shutdown(const error_code& error) {
    // A peer that closes without its own close_notify has still let the connection go.
    const bool closed =
        !error || error == net::error::eof || error == net::ssl::error::stream_truncated;
    solver<void> finished = std::move(shutdown_solver_);
    if (!closed) {
        std::move(finished).fail(io_failure(error.message()));
        return;
    }
    set_state(state::shut_down);
    std::move(finished).resolve();
}

bool beast_https::is_active(const std::shared_ptr<http_request_response>& exchange) const {
    return active_request_ && active_request_->exchange == exchange;
}

std::unique_ptr<beast_https::current_request> beast_https::take_request() {
    return std::move(active_request_);
}

std::string beast_https::get_request_uri(const http_request_response& exchange) const {
    return url_.scheme + "://" + url_.host + std::string(exchange.request_message.target());
}

}  // namespace nuvik
