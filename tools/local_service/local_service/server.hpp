#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_service/connection_hub.hpp"
#include "local_service/options.hpp"
#include "local_service/records.hpp"
#include "local_service/reply_hold.hpp"
#include "local_service/route.hpp"
#include "local_service/service_state.hpp"
#include "local_service/tls_setup.hpp"
#include "local_service/upgrade.hpp"

namespace local_service {

class listener;

/// An HTTPS service on the loopback addresses, run on a thread of its own, for the library to
/// talk to in tests and in the demo. It answers the routes registered on it, records every
/// request, and misbehaves on demand. Every operation may be called from any thread; those
/// that change connections return once the change is made.
class server {
public:
    /// Listens on every address of `settings` and starts serving. Throws `std::system_error`
    /// when an address cannot be used (port 443 needs privilege: run inside a network
    /// namespace), or `boost::system::system_error` when the certificates cannot be loaded.
    explicit server(options settings = {});
    /// Stops the service.
    ~server();

    server(const server&) = delete;
    server& operator=(const server&) = delete;

    /// Closes every connection and joins the service's thread. Called by the destructor.
    void stop();

    const options& settings() const { return settings_; }

    /// Answers `method` `target` (exact request target, query included) with `answer`, or with
    /// what `handler` returns. A later route for the same pair replaces the earlier one.
    void add_route(std::string method, std::string target, reply answer);
    void add_route(std::string method, std::string target, route_handler handler);
    /// Answers `method` and every target that starts with `target_prefix` (query included), for
    /// targets that vary, such as one ending in a time. An exact route wins over every prefix
    /// route, and among prefix routes the longest prefix wins. A later route for the same pair
    /// replaces the earlier one.
    void add_prefix_route(std::string method, std::string target_prefix, reply answer);
    void add_prefix_route(std::string method, std::string target_prefix, route_handler handler);

    /// Holds the replies to the next `count` requests to `method` `target` (exact, query
    /// included; a negative count: every one until released), whatever route answers them. Each
    /// is recorded as it arrives and then waits, its connection silent, until the returned handle
    /// is released; its reply is then chosen by the routes of that moment and written after its
    /// delay. Other requests and connections are served meanwhile. Holds of the same pair apply
    /// in the order they were made. Releasing happens at the latest when the handle goes; a
    /// service that stops drops the requests it still holds.
    [[nodiscard]] reply_hold hold_replies(std::string method, std::string target, int count = 1);

    /// Every request received so far, in order of arrival.
    std::vector<recorded_request> requests() const;
    /// Waits until `count` requests have been received; false on timeout.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    /// Every connection whose TLS handshake succeeded, open or not.
    std::vector<connection_record> connections() const;
    /// Waits until `condition` holds for the connections; false on timeout.
    bool wait_for_connections(const service_state::connection_condition& condition,
                              std::chrono::milliseconds timeout) const;
    /// TCP connections accepted, served or not.
    std::size_t accepted_connections() const;
    bool wait_for_accepted(std::size_t count, std::chrono::milliseconds timeout) const;
    /// Waits until the service has closed (or reset) `count` HTTPS connections in all, of its own
    /// accord or after the client's end; false on timeout.
    bool wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const;

    /// What new connections meet from now on; open connections are left as they are.
    void set_accept_mode(accept_mode mode);
    /// The certificate that connections accepted from now on present (at first the options'
    /// one); open connections keep theirs. Throws `boost::system::system_error` when the
    /// certificate cannot be loaded, and the identity stays as it was.
    void set_identity(certificate identity);
    /// The next `count` requests are cut with a TCP reset once their head has been read, while
    /// a client with a large body is still writing it; a negative count cuts every request.
    void reset_request_writes(int count);
    /// Cuts every open connection with a TCP reset.
    void reset_connections();
    /// Closes connections that wait longer than `idle` for their next request; zero: never.
    void close_idle_connections_after(std::chrono::milliseconds idle);
    /// Whether a client's TLS close is answered by one; otherwise the service just closes the
    /// TCP connection.
    void answer_close_notify(bool answer);
    /// Hands connections whose request asks for an upgrade to `handler`, in place of the
    /// service's own WebSocket sessions.
    void set_upgrade_handler(upgrade_handler handler);

    /// WebSocket sessions. An upgrade at "/v2/session" (any query, such as "?Token=...") is
    /// accepted, one at another target answered with 404; the upgrade request is recorded with
    /// the other requests. The next `count` upgrades are refused with `status` instead; a
    /// negative count refuses every one.
    void refuse_websocket_upgrades(unsigned status, int count = 1);
    /// The next `count` upgrades are answered (accepted or refused) only after `delay`, on a
    /// timer of their own; the service goes on serving meanwhile.
    void delay_websocket_upgrades(std::chrono::milliseconds delay, int count = 1);
    /// Whether sessions accepted from now on stay silent: they read nothing, so they answer
    /// neither pings nor a close, and record nothing the client sends.
    void silence_new_websockets(bool silent);
    /// Sends `message` on every open session, as one text (or binary) message; returns how many
    /// there were.
    std::size_t push_websocket_message(std::string message, bool binary = false);
    /// Sends `message` on every open session whose upgrade target is `target` (query included,
    /// such as "/v2/session?Token=..."), one client's session; returns how many there were.
    std::size_t push_websocket_message_to(const std::string& target, std::string message,
                                          bool binary = false);
    /// Starts the closing handshake on every open session, from the service's side.
    void close_websockets();
    /// Cuts every open WebSocket connection with a TCP reset.
    void drop_websockets();
    /// Every session accepted so far, in order.
    std::vector<websocket_record> websockets() const;
    /// Waits until `condition` holds for the sessions; false on timeout.
    bool wait_for_websockets(const service_state::websocket_condition& condition,
                             std::chrono::milliseconds timeout) const;

    /// Drops the records of requests, of ended connections and of ended WebSocket sessions,
    /// and the messages open sessions received, so that a long run keeps the service's memory
    /// flat; `requests`, `connections` and `websockets` then start from what is left. Meant for
    /// a quiet moment: a request under way keeps its reply but loses its record.
    void forget_records();

private:
    /// Runs `action` on the service's thread and waits for it.
    void run_on_service_thread(const std::function<void()>& action);

    const options settings_;
    const std::shared_ptr<service_state> state_;
    tls_identities identities_;  // outlives the connections, which use its contexts
    boost::asio::io_context io_;
    connection_hub hub_;  // used on the service's thread only
    std::vector<std::shared_ptr<listener>> listeners_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace local_service
