#pragma once

#include <memory>

#include "internal/async/task.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "zarvo/parla/media_engine_data.hpp"

namespace nuvik {

/// Where a conference's engine state dump goes when the conference is left: the telemetry
/// uploads it while its configuration asks for dumps, and the conference's statistics factory
/// holds an empty sink otherwise. The sink takes the dump over; its result completes on the SDK
/// thread once the upload has been answered.
using hmx_state_dump_sink =
    comm::Task<async_result<void>(std::unique_ptr<zarvo::parla::internal::hmx_state_dump>)>;

}  // namespace nuvik
