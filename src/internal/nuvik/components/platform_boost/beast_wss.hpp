#pragma once

#include <boost/beast/websocket/stream.hpp>

#include <string>

#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "internal/nuvik/components/io/websocket.hpp"
#include "internal/nuvik/components/platform_boost/beast_socket_base.hpp"

namespace nuvik {

/// The WebSocket's stream: the WebSocket layer over the TLS stream of the connection chain.
struct wss_traits {
    using stream_type = boost::beast::websocket::stream<beast_socket_base::tls_stream>;
    static beast_socket_base::tls_stream& tls_layer(stream_type& stream) {
        return stream.next_layer();
    }
};

/// The secure WebSocket over Beast. Once open, the WebSocket layer's own limits apply (30 s for
/// the opening and closing handshakes, 30 s idle with a ping after 15 s) and the TCP stream's
/// deadlines are off. Every operation and completion runs on the queue's thread; a completion
/// that arrives after the object went still completes its result and touches nothing else.
class beast_wss final : public websocket, private beast_socket<wss_traits> {
public:
    /// A stream that is not connected yet. Throws `security_check_exception` when the trust
    /// store cannot be set up.
    explicit beast_wss(task_queue& queue);
    ~beast_wss() override;

    async_result<std::string> read() override;
    async_result<void> write(std::string&& message) override;
    bool is_open() override;
    async_result<void> shutdown() override;

    /// The connection chain to `address`, then the opening handshake with `headers`; made by
    /// `websocket::create_async`.
    async_result<void> open(const url& address, const header_list& headers);

private:
    using error_code = boost::system::error_code;

    /// Switches the TCP deadlines off, applies the WebSocket limits and the upgrade request's
    /// fields, and runs the opening handshake.
    async_result<void> upgrade(const url& address, const header_list& headers);
    /// Ends the connection at once, below the WebSocket and TLS layers.
    void close_from_below();

    /// Set when `shutdown` starts the closing handshake; never cleared.
    bool closing_ = false;
    /// Set once this object has closed the connection itself; never cleared.
    bool closed_ = false;
};

}  // namespace nuvik
