#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <memory>
#include <string>

#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/io/url.hpp"

namespace nuvik {

class task_queue;

/// The "User-Agent" of every request and WebSocket upgrade.
const std::string& user_agent();

/// What the HTTPS socket and the WebSocket share: the I/O of the queue they run on, a TLS 1.2
/// client context whose trust store is the loaded bundle, the name resolver, and the connection
/// chain. Everything runs on the queue's thread, except the host-name lookup, which Asio runs
/// on a resolver thread of its own and completes back on the queue.
class beast_socket_base {
public:
    using tcp_stream = boost::beast::tcp_stream;
    using tls_stream = boost::beast::ssl_stream<tcp_stream>;

    beast_socket_base(const beast_socket_base&) = delete;
    beast_socket_base& operator=(const beast_socket_base&) = delete;

protected:
    /// Takes the I/O context of `queue` and sets the TLS context up with the trust store of a
    /// `ca_cert_loader`. Throws `zarvo::parla::security_check_exception` with the TLS library's
    /// message when the store's bytes hold no usable certificate.
    explicit beast_socket_base(task_queue& queue);
    ~beast_socket_base();

    /// Connects `stream` to port 443 of the address's host: server name, resolution, TCP
    /// connect and TLS handshake, the last two under one 30 s deadline that stays set on the
    /// TCP stream. `stream_owner` keeps the stream alive until the chain's last completion.
    /// Fails with `io_exception`, or `security_check_exception` for the handshake.
    async_result<void> do_connect_stream(tls_stream& stream, std::shared_ptr<void> stream_owner,
                                         const url& address);

    /// Expires when the socket object goes: completions that arrive later find it expired and
    /// touch nothing.
    std::weak_ptr<void> lifetime() const { return lifetime_; }

    boost::asio::io_context::executor_type queue_context;
    boost::asio::ssl::context tls_context;
    boost::asio::ip::tcp::resolver name_resolver;

private:
    std::shared_ptr<void> lifetime_;
};

/// The stream types of the sockets.
struct https_traits {
    using stream_type = beast_socket_base::tls_stream;
    static beast_socket_base::tls_stream& tls_layer(stream_type& stream) { return stream; }
};

/// A socket base with its stream, owned here and shared with the completions still pending on
/// it, so that a stream replaced or left behind outlives its last operation.
template <class Traits>
class beast_socket : public beast_socket_base {
protected:
    using stream_type = typename Traits::stream_type;

    explicit beast_socket(task_queue& queue)
        : beast_socket_base(queue), tls_stream(make_stream()) {}

    /// Closes the connection, so that operations still pending end now.
    ~beast_socket() { close_stream(); }

    std::shared_ptr<stream_type> make_stream() {
        return std::make_shared<stream_type>(queue_context, tls_context);
    }

    void close_stream() {
        if (tls_stream) {
            boost::beast::get_lowest_layer(*tls_stream).close();
        }
    }

    std::shared_ptr<stream_type> tls_stream;
};

}  // namespace nuvik
