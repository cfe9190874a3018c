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

    /// Removes the handler. The result completes on the SDK thread once the handler is out of
    /// its list; at once when the connection was already disconnected or the library object is
    /// gone. A firing already under way still calls the handler.
    virtual service_result<void> disconnect() = 0;
};

/// What every `add_event_handler` returns: the connection, once the handler is registered.
using connection_result = service_result<std::unique_ptr<event_handler_connection>>;

}  // namespace zarvo::parla
