#pragma once

#include <memory>

#include "zarvo/parla/export.hpp"
#include "zarvo/parla/service_result.hpp"

namespace zarvo::parla {

/// The registration of one application event handler, returned by every `add_event_handler`.
/// Usable from any thread, also after the `sdk` object is gone.
class ZARVO_PARLA_EXPORT event_handler_connection {
public:
    /// Destroying the connection leaves its handler registered: only `disconnect` removes it.
    virtual ~event_handler_connection();

    /// Removes the handler. Returns at once; the removal runs on the SDK thread after the work
    /// queued before it, and the result completes there once the handler is out of its list.
    /// Events raised until then still reach the handler, also a firing already under way (a
    /// handler that disconnects another one of the same event does not stop this firing).
    ///
    /// The result is already complete when the connection was disconnected before (only the
    /// first call's result tells when the handler is gone), and when the destruction of the
    /// `sdk` object has begun or ended: the handler is then no longer called, but a call
    /// already running on the SDK thread may still finish.
    ///
    /// One connection must not be disconnected from two threads at once.
    virtual service_result<void> disconnect() = 0;
};

/// What every `add_event_handler` returns: the connection, once the handler is registered.
using connection_result = service_result<std::unique_ptr<event_handler_connection>>;

}  // namespace zarvo::parla
