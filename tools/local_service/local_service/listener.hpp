#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "local_service/service_state.hpp"

namespace local_service {

class connection_hub;
class tls_identities;

/// Accepts connections on one address and hands each to a new session with the service's current
/// TLS identity, or drops or stalls it as the fault settings say.
class listener : public std::enable_shared_from_this<listener> {
public:
    listener(boost::asio::io_context& io, boost::asio::ip::tcp::endpoint endpoint,
             tls_identities& tls, std::shared_ptr<service_state> state, connection_hub& hub);

    /// Binds and listens, then accepts. Throws `std::system_error` naming the address.
    void open();
    /// Stops listening: new connections are refused.
    void close();
    bool is_open() const { return acceptor_.is_open(); }

private:
    void accept_next();
    void on_accept(boost::system::error_code error, boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& io_;
    const boost::asio::ip::tcp::endpoint endpoint_;
    tls_identities& tls_;
    const std::shared_ptr<service_state> state_;
    connection_hub& hub_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace local_service
