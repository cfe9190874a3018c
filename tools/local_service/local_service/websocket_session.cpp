/*
 * Runs one upgraded connection as a chain of asynchronous steps: an optional delay, then a refusal
 * or a handshake, then a read loop and a write queue side by side. Each pending step holds a
 * shared pointer to the session, which keeps it alive until the handler has run. Whichever step
 * fails first ends the session and closes the socket; the handlers still pending then find it
 * closed and stop. What happens on the way is written to the shared state, where tests look for
 * it.
 */
#include "local_service/websocket_session.hpp"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <utility>

#include "local_service/connection_hub.hpp"

namespace local_service {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;

namespace {

using namespace std::chrono_literals;

const std::string kSessionPath = "/v2/session";

bool is_session_target(const std::string& target) {
    // "/v2/session" and "/v2/session?a=1" pass, "/v2/sessions" does not. A target shorter than the
    // path already fails the comparison, so the index after it stays in range.
    return target.compare(0, kSessionPath.size(), kSessionPath) == 0 &&
           (target.size() == kSessionPath.size() || target[kSessionPath.size()] == '?');
}

}  // namespace

websocket_session::websocket_session(upgrade_request&& upgrade,
                                     std::shared_ptr<service_state> state)
    : ws_(std::move(upgrade.stream)),
      request_(std::move(upgrade.request)),
      delay_(ws_.get_executor()),
      state_(std::move(state)),
      connection_(upgrade.connection),
      request_index_(upgrade.request_index) {}

void websocket_session::start() {
    if (const auto delay = state_->take_websocket_delay()) {
        delay_.expires_after(*delay);
        delay_.async_wait([self = shared_from_this()](error_code error) {
            // Ending the session cancels the timer, but a wait that had already expired still
            // arrives without an error, hence the second test.
            if (error || !self->open_) {
                self->close();
                return;
            }
            self->answer_upgrade();
        });
        return;
    }
    answer_upgrade();
}

void websocket_session::answer_upgrade() {
    // Taken after any delay, so an upgrade can be both delayed and refused, and before the target
    // check, so a wrong target uses up a refusal too.
    if (const auto status = state_->take_websocket_refusal()) {
        refuse(*status);
        return;
    }
    if (!is_session_target(std::string(request_.target()))) {
        refuse(404);
        return;
    }
    // No idle limit of its own: a session ends when the client, or a test, ends it.
    ws_.set_option(ws::stream_base::timeout{30s, ws::stream_base::none(), false});
    // The reply is recorded as it is made, before it is written, like the service's other replies.
    ws_.set_option(
        ws::stream_base::decorator([state = state_, index = request_index_](ws::response_type&) {
            // The stream keeps this callback, so it captures the state: a pointer to the session,
            // which owns the stream, would keep the session alive for good.
            state->record_reply(index);
        }));
    ws_.async_accept(request_,
                     [self = shared_from_this()](error_code error) { self->on_accept(error); });
}

void websocket_session::refuse(unsigned status) {
    // The response is a member because the asynchronous write refers to it until its handler runs.
    // The 11 means HTTP/1.1.
    refusal_.emplace(static_cast<http::status>(status), 11);
    refusal_->set(http::field::content_type, "text/plain");
    refusal_->body() = "upgrade refused";
    refusal_->keep_alive(false);
    refusal_->prepare_payload();
    state_->record_reply(request_index_);
    http::async_write(ws_.next_layer(), *refusal_,
                      [self = shared_from_this()](error_code, std::size_t) { self->close(); });
}

void websocket_session::on_accept(error_code error) {
    if (error || !open_) {
        close();
        return;
    }
    const std::size_t index =
        state_->record_websocket(websocket_record{connection_, std::string(request_.target())});
    // Setting this marks the session as accepted and lets the queue move: messages pushed during
    // the handshake have waited for it and go out with the write below.
    record_ = index;
    ws_.control_callback([state = state_, index](ws::frame_type kind, beast::string_view) {
        if (kind == ws::frame_type::ping) {
            state->record_websocket_ping(index);
        }
    });
    write_next();
    // Beast handles pings and close frames only while a read is running, so a session that never
    // reads leaves both unanswered, though it can still send.
    if (!state_->new_websockets_silent()) {
        read_next();
    }
}

void websocket_session::read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code error, std::size_t) {
        self->on_read(error);
    });
}

void websocket_session::on_read(error_code error) {
    if (error || !open_) {
        if (error == ws::error::closed) {
            state_->record_websocket_close(*record_, ws_.reason().code);
        }
        end();
        return;
    }
    state_->record_websocket_message(*record_, beast::buffers_to_string(buffer_.data()));
    // Beast appends to the buffer, so without this the next message would be recorded with the
    // previous one in front of it.
    buffer_.consume(buffer_.size());
    read_next();
}

void websocket_session::push(std::string message, bool binary) {
    outbox_.emplace_back(std::move(message), binary);
    write_next();
}

void websocket_session::write_next() {
    // A stream allows one message write at a time. A push during a write only queues its message,
    // and the write's handler comes back here for it.
    if (writing_ || outbox_.empty() || !open_ || !record_) {
        return;
    }
    writing_ = true;
    ws_.binary(outbox_.front().second);
    // The buffer points into the queue's front entry, which therefore stays there until the write
    // ends; adding to the back of a deque does not move it.
    ws_.async_write(
        boost::asio::buffer(outbox_.front().first),
        [self = shared_from_this()](error_code error, std::size_t) { self->on_written(error); });
}

void websocket_session::on_written(error_code error) {
    writing_ = false;
    outbox_.pop_front();
    if (error) {
        end();
        return;
    }
    write_next();
}

void websocket_session::close_from_service() {
    if (!open_ || !record_) {
        return;
    }
    ws_.async_close(ws::close_code::normal, [self = shared_from_this()](error_code) {});
}

void websocket_session::reset() {
    if (!open_) {
        return;
    }
    // Must come before the session ends, since that closes the socket.
    reset_socket(beast::get_lowest_layer(ws_).socket());
    end();
}

void websocket_session::close() {
    if (!open_) {
        return;
    }
    end();
}

void websocket_session::end() {
    if (!open_) {
        return;
    }
    // Cleared first, so that the end is recorded once even when a read and a write both fail.
    open_ = false;
    delay_.cancel();
    beast::get_lowest_layer(ws_).close();
    if (record_) {
        state_->record_websocket_end(*record_);
    }
    state_->record_connection_end(connection_);
}

void serve_websocket(upgrade_request&& upgrade, const std::shared_ptr<service_state>& state,
                     connection_hub& hub) {
    // The session must be owned by a shared pointer before it starts, because its handlers take
    // their own from it.
    auto session = std::make_shared<websocket_session>(std::move(upgrade), state);
    hub.track(session);
    session->start();
}

}  // namespace local_service
