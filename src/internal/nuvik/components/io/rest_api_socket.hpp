#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/request_filter.hpp"
#include "internal/nuvik/components/io/response.hpp"
#include "internal/nuvik/components/io/socket_pool.hpp"

namespace nuvik {

/// The one entry of every REST request: requests carrying a refused token fail without being
/// sent, the others go to the pool of eight sockets, and those beyond eight in flight wait in
/// arrival order. Every reply, whatever its HTTP status, goes back to the caller as a value.
/// Used on the SDK queue's thread only; every result completes there.
class rest_api_socket : private request_filter::listener {
public:
    /// Sends through `pool` and consults `token_filter`, which must outlive this object.
    rest_api_socket(std::unique_ptr<socket_pool> pool, request_filter& token_filter);
    /// Fails the requests still queued with "Destroyed", then destroys the pool. Call it once
    /// `shutdown` has completed.
    ~rest_api_socket() override;

    rest_api_socket(const rest_api_socket&) = delete;
    rest_api_socket& operator=(const rest_api_socket&) = delete;

    /// Completes with the service's reply to `r`. Fails with `invalid_token_exception` "Request
    /// blocked by invalid token filter" when `r` carries a refused token (at once, or while it
    /// waits), with `async_operation_canceled` "socket closed" after `shutdown`, and with the
    /// pool's or the socket's transport errors.
    async_result<response> make_request(request&& r);

    /// Refuses further requests, fails the queued ones with "socket closed", and shuts the pool
    /// down; completes when the requests in flight have ended and every socket is closed.
    async_result<void> shutdown();

    /// The filter consulted before every request; the sessions and the conferences add the
    /// tokens the service refused.
    request_filter& token_filter() noexcept { return token_filter_; }

private:
    enum class state : std::int32_t { open = 0, closed = 1 };
    using queued_request = std::pair<solver<response>, request>;

    /// Ends a drain of the queue however it is left.
    struct drain_end {
        bool& draining;
        ~drain_end() { draining = false; }
    };

    /// Sends the oldest queued requests while a pool slot is free.
    void process_next_request();
    /// Hands `r` to the pool; once it ends, the next queued request goes before the outcome is
    /// delivered.
    async_result<response> send_through_pool(request&& r);

    void on_filter_added(const request_filter::token& authorization,
                         const request_filter::token& x_token) override;
    void on_cat_filter_added(const request_filter::token& cat) override;
    /// Fails every queued request that the filter now blocks, in queue order.
    void fail_blocked_requests();

    std::unique_ptr<socket_pool> pool_;
    request_filter& token_filter_;
    state state_ = state::open;
    std::deque<queued_request> pending_;
    bool draining_ = false;  // `process_next_request` is sending further up the stack
};

}  // namespace nuvik
