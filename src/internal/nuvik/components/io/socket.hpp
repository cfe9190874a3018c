#pragma once

#include <memory>
#include <string>

#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/response.hpp"
#include "internal/nuvik/components/io/url.hpp"

namespace nuvik {

class task_queue;

/// One kept-alive HTTPS connection to the service, carrying one request at a time. Used on the
/// SDK queue only; every result completes on that queue's thread.
class socket {
public:
    virtual ~socket() = default;

    /// Sends `r` and completes with the reply, whatever its HTTP status. Fails with
    /// `io_exception` for transport errors, "Concurrent request in progress" while another
    /// request is in flight, and "Shutting down" once `shutdown` was called. A broken
    /// connection is re-established and the request sent again, for at most about 10 s.
    virtual async_result<response> make_request(request&& r) = 0;
    /// Ends the TLS connection; a request still in flight fails. Completes when the socket may
    /// be destroyed; a second call fails with "Already shutting down".
    virtual async_result<void> shutdown() = 0;

    /// Opens a socket on `queue`'s I/O to `address` (scheme "https" or none), completing once
    /// the connection and TLS handshake are done. Fails with `io_exception` or
    /// `security_check_exception`.
    static async_result<std::unique_ptr<socket>> create_async(task_queue& queue,
                                                              const url& address);
    /// "https://" and the service's host: the build's PARLA_SERVICE_HOST, or the environment
    /// variable ZARVO_PARLA_SERVICE_HOST when it holds a host name; read on first use.
    static std::string base_url();
};

}  // namespace nuvik
