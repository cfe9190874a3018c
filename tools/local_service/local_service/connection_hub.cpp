/*
 * Holds the service's live connections so that they can be cut or closed together. HTTP sessions
 * are held weakly, as their own pending operations keep them alive, while WebSocket sessions and
 * stalled sockets are owned here. A session that ends by itself stays listed until the next track
 * call of the same kind drops it.
 */
#include "local_service/connection_hub.hpp"

#include <algorithm>

#include "local_service/http_session.hpp"
#include "local_service/websocket_session.hpp"

namespace local_service {

// Zero linger makes the close discard unsent data and send RST in place of FIN, so it must be set
// first. Errors are ignored because the connection may already be gone.
void reset_socket(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

void connection_hub::track(const std::shared_ptr<http_session>& session) {
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [](const auto& weak) { return weak.expired(); }),
                    sessions_.end());
    sessions_.push_back(session);
}

void connection_hub::track(std::shared_ptr<websocket_session> session) {
    websockets_.erase(std::remove_if(websockets_.begin(), websockets_.end(),
                                     [](const auto& each) { return each->finished(); }),
                      websockets_.end());
    websockets_.push_back(std::move(session));
}

void connection_hub::hold_stalled(boost::asio::ip::tcp::socket socket) {
    stalled_.push_back(std::move(socket));
}

template <class Action>
void connection_hub::for_each_open(Action action) {
    for (const auto& weak : sessions_) {
        if (const auto session = weak.lock()) {
            action(*session);
        }
    }
}

void connection_hub::reset_all() {
    for_each_open([](http_session& session) { session.reset(); });
    for_each_websocket([](websocket_session& session) { session.reset(); });
    websockets_.clear();
    for (auto& socket : stalled_) {
        reset_socket(socket);
    }
    stalled_.clear();
}

void connection_hub::close_all() {
    for_each_open([](http_session& session) { session.close(); });
    sessions_.clear();
    for_each_websocket([](websocket_session& session) { session.close(); });
    websockets_.clear();
    // Destroying the sockets closes them, without the zero linger that reset_all() applies.
    stalled_.clear();
    upgrade_ = nullptr;
}

void connection_hub::set_upgrade_handler(upgrade_handler handler) {
    upgrade_ = std::move(handler);
}

// Needs a handler to be set: callers check takes_upgrades() first, as http_session::on_head does.
void connection_hub::hand_over(upgrade_request&& upgrade) {
    upgrade_(std::move(upgrade));
}

}  // namespace local_service
