#include "internal/nuvik/components/io/websocket_release.hpp"

#include <exception>
#include <utility>

namespace nuvik {

void release_websocket(std::unique_ptr<websocket>&& link) {
    std::unique_ptr<websocket> released = std::move(link);
    if (!released || !released->is_open()) {
        return;
    }
    websocket& closing = *released;
    // The chain owns the link; whatever the close gives, the link goes at its end.
    closing.shutdown()
        .then([owned = std::move(released)]() mutable { owned.reset(); })
        .on_error([](std::exception_ptr&&) {});
}

}  // namespace nuvik
