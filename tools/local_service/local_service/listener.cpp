/*
 * Opens one listening socket and keeps a single accept pending on it, which `on_accept` renews
 * after every connection until the acceptor is closed. Each accepted connection is counted, then
 * routed by the accept mode read at that moment, so a changed mode applies from the next
 * connection on. Pending accepts hold a shared pointer to the listener, so it must be owned by a
 * `shared_ptr` before `open` is called.
 */
#include "local_service/listener.hpp"

#include <boost/asio/ip/v6_only.hpp>

#include <string>
#include <system_error>

#include "local_service/connection_hub.hpp"
#include "local_service/http_session.hpp"
#include "local_service/tls_setup.hpp"

namespace local_service {

namespace net = boost::asio;

namespace {

// A small receive window keeps a large request from fitting whole into the kernel's buffers,
// so a connection cut after the request's head reaches the client while it is still writing.
constexpr int kReceiveBufferBytes = 128 * 1024;

}  // namespace

listener::listener(net::io_context& io, net::ip::tcp::endpoint endpoint, tls_identities& tls,
                   std::shared_ptr<service_state> state, connection_hub& hub)
    : io_(io),
      endpoint_(std::move(endpoint)),
      tls_(tls),
      state_(std::move(state)),
      hub_(hub),
      acceptor_(io) {}

void listener::open() {
    // Each step runs only while `error` is clear, so the first failure is the one reported. The
    // options come before `bind` and `listen`: IPv6-only has to be set before binding, and leaves
    // the same port free for an IPv4 listener.
    boost::system::error_code error;
    acceptor_.open(endpoint_.protocol(), error);
    if (!error && endpoint_.address().is_v6()) {
        acceptor_.set_option(net::ip::v6_only(true), error);
    }
    if (!error) {
        acceptor_.set_option(net::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor_.set_option(net::socket_base::receive_buffer_size(kReceiveBufferBytes), error);
    }
    if (!error) {
        acceptor_.bind(endpoint_, error);
    }
    if (!error) {
        acceptor_.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
        // A separate code keeps the result of `close` from overwriting the failure reported below.
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // Brackets keep the port apart from the colons of an IPv6 address: "::1" and 8443 give
        // "[::1]:8443".
        const auto address = endpoint_.address().is_v6()
                                 ? "[" + endpoint_.address().to_string() + "]"
                                 : endpoint_.address().to_string();
        throw std::system_error(
            error.value(), std::generic_category(),
            "cannot listen on " + address + ":" + std::to_string(endpoint_.port()));
    }
    accept_next();
}

void listener::close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

void listener::accept_next() {
    acceptor_.async_accept(io_, [self = shared_from_this()](boost::system::error_code error,
                                                            net::ip::tcp::socket socket) {
        self->on_accept(error, std::move(socket));
    });
}

void listener::on_accept(boost::system::error_code error, net::ip::tcp::socket socket) {
    // Closing aborts the pending accept, but one that had already completed can still arrive
    // without an error, hence the second test. Returning here ends the accept chain and destroys
    // the socket, if there is one.
    if (error == net::error::operation_aborted || !acceptor_.is_open()) {
        return;
    }
    if (!error) {
        const std::uint64_t id = state_->count_accepted();
        switch (state_->current_accept_mode()) {
            case accept_mode::serve: {
                auto session = std::make_shared<http_session>(std::move(socket), tls_.current(),
                                                              state_, hub_, id);
                hub_.track(session);
                session->start();
                break;
            }
            case accept_mode::refuse:  // accepted just before the listener closed
            case accept_mode::drop:
                reset_socket(socket);
                break;
            case accept_mode::stall:
                // The hub takes the socket over; left here, it would be closed when this handler
                // returns.
                hub_.hold_stalled(std::move(socket));
                break;
        }
    }
    // Also reached after a failed accept, so one error does not end the listening.
    accept_next();
}

}  // namespace local_service
