#pragma once

#include <memory>
#include <string>

#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/url.hpp"

namespace nuvik {

class task_queue;

/// The client end of the signalling channel: one WebSocket over TLS, on which the service
/// pushes JSON text messages. Used on the queue given to `create_async` only; every result
/// completes on that queue's thread. At most one read, one write and one shutdown may be in
/// flight at once; a read and a write may overlap, and a shutdown may start while a read is
/// pending. The owner destroys the object only once all of its results have completed.
class websocket {
public:
    virtual ~websocket() = default;

    /// Completes with the next whole message, text or binary, as its bytes. Fails with
    /// `io_exception` carrying the error's message when the peer closed the connection, the
    /// 30 s idle limit passed, the message exceeds 16 MiB, or the connection broke; unless a
    /// shutdown started, the connection is then closed at once.
    virtual async_result<std::string> read() = 0;
    /// Sends `message` as one text message; the caller waits for this result before the next
    /// write. Fails with `io_exception`; the connection stays as it is.
    virtual async_result<void> write(std::string&& message) = 0;
    /// True from the opening handshake until a close starts or arrives, or the stream fails.
    virtual bool is_open() = 0;
    /// Closes with code 1000 and waits for the peer's close, within 30 s. Resolves at once when
    /// a failed read already closed the connection; fails with `io_exception` "Websocket
    /// shutdown already in progress!" when called a second time.
    virtual async_result<void> shutdown() = 0;

    /// Opens a WebSocket on `queue`'s I/O to `address` (scheme "wss" or none; the path, query
    /// included, is the request target), with `headers` on the upgrade request and the
    /// library's "User-Agent". Completes once the opening handshake is done. Fails with
    /// `io_exception` or `security_check_exception` for the connection and with
    /// `signaling_channel_exception` when the upgrade is refused or fails.
    static async_result<std::unique_ptr<websocket>> create_async(task_queue& queue,
                                                                 const url& address,
                                                                 const header_list& headers);
};

}  // namespace nuvik
