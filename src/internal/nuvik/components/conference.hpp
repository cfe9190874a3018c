#pragma once

#include "internal/async/async_destructible.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"

namespace nuvik {

/// One conference of the session. For now only its two-phase teardown exists: nothing creates
/// a conference yet, and the join and leave machinery comes with the conference engine.
class conference : public async_destructible<conference> {
public:
    conference() = default;
    conference(const conference&) = delete;
    conference& operator=(const conference&) = delete;

    /// The first phase of the teardown; completes at once while the conference holds no media
    /// and no calls in flight.
    async_result<void> prepare_destruction();
};

}  // namespace nuvik
