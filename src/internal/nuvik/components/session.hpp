#pragma once

#include "internal/async/async_destructible.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/conference.hpp"

namespace nuvik {

/// The signalling session of the library object. For now only what the library object's
/// shutdown calls exists: nothing opens a session yet, and identification, the signalling
/// channel and the conference registry come with the session layer.
class session : public async_destructible<session> {
public:
    session() = default;
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    /// Takes a conference of this session through its two-phase teardown. Never fails: an error
    /// is logged as a warning "Error shutting down the conference: " and dropped.
    async_result<void> destroy_conference(async_destructible_ptr<conference> target);

    /// The first phase of the session's own teardown.
    async_result<void> prepare_destruction();
};

}  // namespace nuvik
