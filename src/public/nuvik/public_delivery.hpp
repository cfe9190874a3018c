#pragma once

#include <vector>

#include "internal/nuvik/notifier/single_event_notifier.hpp"

namespace zarvo::parla {

/// Calls every application handler in `handlers` with `record`, in registration order, on the
/// SDK thread. Both ends of the list are taken once, before the first call: the application's
/// registrations and disconnections are tasks of their own, so the list cannot change under the
/// walk. Whatever a handler throws is dropped without a trace and the walk goes on.
template <class E>
void deliver_to_application(std::vector<nuvik::handler<E>>& handlers, const E& record) noexcept {
    nuvik::handler<E>* const first = handlers.data();
    nuvik::handler<E>* const last = first + handlers.size();
    for (nuvik::handler<E>* current = first; current != last; ++current) {
        try {
            current->callback(record);
        } catch (...) {
        }
    }
}

}  // namespace zarvo::parla
