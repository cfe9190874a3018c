#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <vector>

#include "local_service/upgrade.hpp"

namespace local_service {

class http_session;
class websocket_session;

/// The open connections of the service, so that they can be cut on demand and closed when the
/// service stops, and the handler of upgraded connections. Used on the service's thread only.
class connection_hub {
public:
    void track(const std::shared_ptr<http_session>& session);
    /// Keeps a WebSocket session until its connection ends: a silent one has no operation
    /// pending that would keep it alive.
    void track(std::shared_ptr<websocket_session> session);
    /// Keeps a connection that is never to be answered.
    void hold_stalled(boost::asio::ip::tcp::socket socket);

    /// Calls `action` with every open WebSocket session.
    template <class Action>
    void for_each_websocket(Action action) {
        for (const auto& session : websockets_) {
            action(*session);
        }
    }

    /// Cuts every open connection with a TCP reset.
    void reset_all();
    /// Closes every open connection, at shutdown.
    void close_all();

    void set_upgrade_handler(upgrade_handler handler);
    bool takes_upgrades() const { return static_cast<bool>(upgrade_); }
    void hand_over(upgrade_request&& upgrade);

private:
    template <class Action>
    void for_each_open(Action action);

    std::vector<std::weak_ptr<http_session>> sessions_;
    std::vector<boost::asio::ip::tcp::socket> stalled_;
    std::vector<std::shared_ptr<websocket_session>> websockets_;
    upgrade_handler upgrade_;
};

/// Closes a socket with a TCP reset rather than an orderly end.
void reset_socket(boost::asio::ip::tcp::socket& socket);

}  // namespace local_service
