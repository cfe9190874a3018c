#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local_service/records.hpp"
#include "local_service/reply_hold.hpp"
#include "local_service/route.hpp"

namespace local_service {

/// What a new connection meets before its handshake.
enum class accept_mode {
    serve,   // TLS handshake, then requests
    refuse,  // nobody listens: the connection is refused
    drop,    // accepted and closed at once with a reset, before any TLS
    stall,   // accepted, kept open and never answered
};

/// The routes, the records and the fault settings, shared by the service's thread and the
/// thread of the test that drives it.
class service_state {
public:
    void add_route(std::string method, std::string target, route_handler handler);
    /// A route for every target that starts with `prefix`.
    void add_prefix_route(std::string method, std::string prefix, route_handler handler);
    /// The reply of the route for the request: the exact route, else the prefix route with the
    /// longest prefix, else a 404.
    reply answer(const recorded_request& request) const;

    /// Holds the replies to the next `count` requests to `method` `target`.
    std::shared_ptr<reply_hold_state> hold_replies(std::string method, std::string target,
                                                   int count);
    /// Takes the request into the first hold that applies to it, which calls `resume` once
    /// released; false when none does.
    bool hold_reply(const recorded_request& request, const std::function<void()>& resume);
    /// The service stops: every hold drops the requests it holds.
    void detach_holds();

    /// Counts a TCP connection; returns its id.
    std::uint64_t count_accepted();
    std::size_t accepted_count() const;
    bool wait_for_accepted(std::size_t count, std::chrono::milliseconds timeout) const;

    /// Counts an HTTPS connection that the service has closed or reset.
    void count_closed();
    bool wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const;

    void record_connection(connection_record record);
    /// The connection is no longer the service's; nothing happens for an id never recorded.
    void record_connection_end(std::uint64_t id);
    std::vector<connection_record> connections() const;
    using connection_condition = std::function<bool(const std::vector<connection_record>&)>;
    bool wait_for_connections(const connection_condition& condition,
                              std::chrono::milliseconds timeout) const;

    /// Records the head of a request; returns where it stands.
    std::size_t record_head(recorded_request request);
    void record_body(std::size_t index, std::string body);
    /// Its reply has been written, now.
    void record_reply(std::size_t index);
    std::vector<recorded_request> requests() const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    void set_accept_mode(accept_mode mode);
    accept_mode current_accept_mode() const;

    /// The next `count` requests are cut after their head; a negative count means every one.
    void reset_request_writes(int count);
    /// True when this request is to be cut; uses up one of the count.
    bool take_request_reset();

    void answer_close_notify(bool answer);
    bool answers_close_notify() const;

    void close_idle_connections_after(std::chrono::milliseconds idle);
    std::optional<std::chrono::milliseconds> idle_limit() const;

    /// The next `count` WebSocket upgrades are refused with `status`; a negative count refuses
    /// every one.
    void refuse_websocket_upgrades(unsigned status, int count);
    /// The status to refuse this upgrade with, when one is due; uses up one of the count.
    std::optional<unsigned> take_websocket_refusal();

    /// The next `count` WebSocket upgrades are answered only after `delay`.
    void delay_websocket_upgrades(std::chrono::milliseconds delay, int count);
    /// How long to wait before answering this upgrade, when a delay is due; uses up one of the
    /// count.
    std::optional<std::chrono::milliseconds> take_websocket_delay();

    void silence_new_websockets(bool silent);
    bool new_websockets_silent() const;

    /// Records an accepted WebSocket session; returns where it stands.
    std::size_t record_websocket(websocket_record record);
    void record_websocket_message(std::size_t index, std::string message);
    void record_websocket_ping(std::size_t index);
    void record_websocket_close(std::size_t index, std::uint16_t code);
    void record_websocket_end(std::size_t index);
    std::vector<websocket_record> websockets() const;
    using websocket_condition = std::function<bool(const std::vector<websocket_record>&)>;
    bool wait_for_websockets(const websocket_condition& condition,
                             std::chrono::milliseconds timeout) const;

    /// Drops the records of requests, of ended connections and of ended WebSocket sessions
    /// (those before the first open one) and the messages the open sessions received, so that
    /// a long run does not grow the service's memory; counts and waits start again from what is
    /// left. A request under way meanwhile keeps its reply but loses its record.
    void forget_records();

private:
    /// The record of session `index`, or none when it has been forgotten. Under the lock.
    websocket_record* websocket_at(std::size_t index);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, route_handler> routes_;
    std::map<std::pair<std::string, std::string>, route_handler> prefix_routes_;
    std::vector<std::shared_ptr<reply_hold_state>> holds_;
    std::vector<recorded_request> requests_;
    std::size_t forgotten_requests_ = 0;  // the index of `requests_.front()`
    std::vector<connection_record> connections_;
    std::uint64_t accepted_ = 0;
    std::size_t closed_ = 0;
    accept_mode accept_mode_ = accept_mode::serve;
    int request_resets_ = 0;
    bool answer_close_notify_ = true;
    std::optional<std::chrono::milliseconds> idle_limit_;
    std::vector<websocket_record> websockets_;
    std::size_t forgotten_websockets_ = 0;  // the index of `websockets_.front()`
    unsigned websocket_refusal_status_ = 0;
    int websocket_refusals_ = 0;
    std::chrono::milliseconds websocket_delay_{0};
    int websocket_delays_ = 0;
    bool silent_websockets_ = false;
};

}  // namespace local_service
