/*
 * Serves one TLS connection as a loop of asynchronous steps: handshake, request head, body, choice
 * of reply, write, then the next head. Each pending step holds a shared pointer to the session,
 * which keeps it alive. The steps share the open_ flag: a cut, a close or a hand-over to the
 * upgrade handler clears it, and steps that complete later check it and stop. The service state
 * receives a record of each request as it progresses.
 */
#include "local_service/http_session.hpp"

#include <openssl/ssl.h>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <exception>
#include <string>
#include <utility>

#include "local_service/connection_hub.hpp"

namespace local_service {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

// Large enough for any request the tests send; the client under test is what has limits.
constexpr std::uint32_t kHeaderLimit = 1024 * 1024;

}  // namespace

http_session::http_session(net::ip::tcp::socket socket, net::ssl::context& tls,
                           std::shared_ptr<service_state> state, connection_hub& hub,
                           std::uint64_t id)
    : stream_(std::move(socket), tls),
      delay_(stream_.get_executor()),
      state_(std::move(state)),
      hub_(hub),
      id_(id) {}

void http_session::start() {
    stream_.async_handshake(
        net::ssl::stream_base::server,
        beast::bind_front_handler(&http_session::on_handshake, shared_from_this()));
}

void http_session::reset() {
    if (!open_) {
        return;
    }
    end_connection();
    reset_socket(beast::get_lowest_layer(stream_).socket());
    state_->count_closed();
}

void http_session::close() {
    if (!open_) {
        return;
    }
    end_connection();
    beast::get_lowest_layer(stream_).close();
    // Counted once the socket is closed, so a test woken by the count finds it closed.
    state_->count_closed();
}

// Clearing open_ turns a later reset() or close() into a no-op, so the connection is counted as
// closed once. Cancelling the timer drops a reply that is still waiting out its delay.
void http_session::end_connection() {
    open_ = false;
    delay_.cancel();
    state_->record_connection_end(id_);
}

void http_session::on_handshake(error_code error) {
    if (error || !open_) {
        close();
        return;
    }
    SSL* native = stream_.native_handle();
    const char* server_name = ::SSL_get_servername(native, TLSEXT_NAMETYPE_host_name);
    state_->record_connection(
        connection_record{id_, ::SSL_get_version(native), server_name ? server_name : ""});
    read_next_request();
}

void http_session::read_next_request() {
    auto& tcp = beast::get_lowest_layer(stream_);
    if (const auto idle = state_->idle_limit()) {
        tcp.expires_after(*idle);
    } else {
        tcp.expires_never();
    }
    // A parser handles a single message, so each request needs a new one. buffer_ is kept, as it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code error, std::size_t) { self->on_head(error); });
}

// Reads from parser_, so it must run before the parser is released or replaced. Repeated header
// fields stay separate entries, in the order received.
recorded_request http_session::head_record() const {
    const auto& message = parser_->get();
    recorded_request record;
    record.method = std::string(message.method_string());
    record.target = std::string(message.target());
    for (const auto& field : message) {
        record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    record.connection = id_;
    record.received_at = received_at_;
    return record;
}

void http_session::on_head(error_code error) {
    if (error || !open_) {
        on_end(error);
        return;
    }
    // The idle limit covers only the wait for a head; left running, it would also count against a
    // slow body or a delayed reply.
    beast::get_lowest_layer(stream_).expires_never();
    received_at_ = std::chrono::steady_clock::now();
    record_index_ = state_->record_head(head_record());

    if (state_->take_request_reset()) {
        reset();
        return;
    }
    if (hub_.takes_upgrades() && beast::websocket::is_upgrade(parser_->get())) {
        state_->record_body(record_index_, {});
        // The connection lives on in the upgrade handler, so open_ is cleared without
        // end_connection() and no end is recorded here. buffer_ goes along because it may hold
        // bytes that followed the head.
        open_ = false;
        hub_.hand_over(upgrade_request{std::move(stream_), std::move(buffer_), parser_->release(),
                                       id_, record_index_});
        return;
    }
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code read_error, std::size_t) {
                         self->on_body(read_error);
                     });
}

void http_session::on_body(error_code error) {
    if (error || !open_) {
        on_end(error);
        return;
    }
    recorded_request record = head_record();
    record.body = parser_->get().body();
    record.complete = true;
    state_->record_body(record_index_, record.body);
    // A held reply waits without blocking the service's thread: the release posts it back here.
    const auto resume = [self = shared_from_this(), executor = stream_.get_executor(), record] {
        net::post(executor, [self, record] {
            if (self->open_) {
                self->answer(record);
            }
        });
    };
    // When this returns true the reply waits for resume, which keeps the session alive and checks
    // open_ again, since the connection may be cut in the meantime.
    if (!state_->hold_reply(record, resume)) {
        answer(record);
    }
}

void http_session::answer(const recorded_request& request) {
    reply chosen;
    try {
        chosen = state_->answer(request);
    } catch (const std::exception& failure) {
        // An exception from choosing the reply becomes a 500 with its text as the body, so the
        // client still gets an answer.
        chosen = reply{500, {{"Content-Type", "text/plain"}}, failure.what(), {}};
    }
    if (chosen.delay.count() <= 0) {
        send(std::move(chosen));
        return;
    }
    delay_.expires_after(chosen.delay);
    delay_.async_wait(
        [self = shared_from_this(), chosen = std::move(chosen)](error_code wait_error) mutable {
            if (!wait_error && self->open_) {
                self->send(std::move(chosen));
            }
        });
}

void http_session::send(reply answer) {
    const bool keep_alive = parser_->get().keep_alive();
    // The response is a member because async_write refers to it until the write completes; 11
    // stands for HTTP/1.1.
    response_.emplace(static_cast<http::status>(answer.status), 11);
    for (auto& [name, value] : answer.headers) {
        // insert keeps repeated names, such as two Set-Cookie fields, where set would leave only
        // the last.
        response_->insert(name, value);
    }
    response_->body() = std::move(answer.body);
    response_->keep_alive(keep_alive);
    // Derives Content-Length from the body, so it must follow the assignment of the body.
    response_->prepare_payload();
    // Recorded as the write starts, so that a client holding the reply finds it recorded.
    state_->record_reply(record_index_);
    http::async_write(
        stream_, *response_,
        [self = shared_from_this(), keep_alive, after = std::move(answer.after_written)](
            error_code error, std::size_t) { self->on_sent(error, keep_alive, after); });
}

void http_session::on_sent(error_code error, bool keep_alive,
                           const std::function<void()>& after_written) {
    if (error || !open_) {
        close();
        return;
    }
    // Runs only after a successful write and before the next request is read, so what it does
    // comes ahead of any later request on this connection.
    if (after_written) {
        try {
            after_written();
        } catch (const std::exception&) {
            // What a route does after its reply is its own affair; the connection goes on.
        }
    }
    if (!keep_alive) {
        on_end(http::error::end_of_stream);
        return;
    }
    read_next_request();
}

void http_session::on_end(error_code error) {
    if (!open_) {
        return;
    }
    // A peer's close_notify shows up as eof, or as end_of_stream between requests. A bare TCP
    // close gives a truncation error instead, and the socket is then closed without a TLS
    // shutdown.
    const bool orderly = error == net::error::eof || error == http::error::end_of_stream;
    if (!orderly || !state_->answers_close_notify()) {
        close();
        return;
    }
    stream_.async_shutdown([self = shared_from_this()](error_code) { self->close(); });
}

}  // namespace local_service
