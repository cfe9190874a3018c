#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include "internal/async/async_guard.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/async/timer.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/response.hpp"
#include "internal/nuvik/components/io/socket.hpp"
#include "internal/nuvik/components/io/url.hpp"

namespace nuvik {

class task_queue;

/// Runs REST traffic over at most eight HTTPS sockets to one address. A request goes to the
/// lowest idle socket, or to a new socket in the lowest free slot; sockets left idle for two
/// runs of a 5 s collector are closed. Used on the queue's thread only: every result completes
/// there, and nothing is locked.
class socket_pool {
public:
    static constexpr std::size_t slot_count = 8;

    /// One connection slot: free (no socket, not busy), being created (busy, no socket), lent
    /// (busy, socket) or idle (socket, not busy).
    struct socket_wrapper {
        std::unique_ptr<nuvik::socket> socket;
        bool busy = false;
        /// Set by the collector on an idle socket; a second run that finds it set closes it.
        bool gc_mark = false;

        /// Puts `created` into the slot, destroying a socket it held before.
        void init(std::unique_ptr<nuvik::socket> created);
        /// Takes the socket out of the slot and shuts it down; the socket is destroyed when its
        /// shutdown has completed. Never fails: closing errors are dropped.
        async_result<void> shutdown();
    };

    /// An empty pool; sockets are opened to `address` on `queue` as requests need them.
    socket_pool(task_queue& queue, const url& address);
    /// Destroys the collector, cancels the callbacks of work still in flight, then closes the
    /// sockets. Call it once `shutdown` has completed.
    ~socket_pool();

    socket_pool(const socket_pool&) = delete;
    socket_pool& operator=(const socket_pool&) = delete;

    /// Sends `r` on a pooled socket and completes with its reply, whatever the HTTP status, or
    /// with its failure. Fails with `io_exception` "Socket busy" when all eight slots are lent,
    /// with the socket's creation error when a new socket cannot be opened, and with
    /// `async_operation_canceled` "issuer shutting down" once `shutdown` was called.
    async_result<response> make_request(request&& r);

    /// Lets the requests in flight end, then closes every socket. Completes when every socket
    /// has finished closing; never fails.
    async_result<void> shutdown();

    /// Whether every slot is lent, so that a request given now would fail with "Socket busy".
    bool all_busy() const noexcept;

private:
    /// Marks the first idle slot that holds a socket busy and gives its number; none when every
    /// connected slot is busy.
    std::optional<std::size_t> lend_connected_slot();
    /// Lends the lowest idle slot, or opens a socket in the lowest free one; yields its number.
    async_result<std::size_t> get_idle_socket();
    /// Sends `r` on the socket of lent slot `n`, returning the slot when the exchange ends, also
    /// when the socket throws instead of failing its result.
    async_result<response> send_on_slot(std::size_t n, request&& r);
    /// Returns a lent slot and arms the collector.
    void put_idle_socket(std::size_t slot);
    void set_gc_timer();
    /// The collector's run: marks idle sockets, closes those marked by the run before.
    void gc_sockets();

    task_queue& queue_;
    const url address_;
    std::array<socket_wrapper, slot_count> slots_;
    async_guard guard_;
    comm::Timer gc_timer_;
};

}  // namespace nuvik
