#pragma once

#include <functional>

#include "zarvo/parla/async_result.hpp"

namespace zarvo::parla {

/// What every service operation except the accessors returns at once: a thread-safe result that
/// the library completes later, on its SDK thread, with a value or an exception pointer.
template <class T>
using service_result = detail::async_result<T, thread_safe_solver_traits>;

/// An application handler of event records of type E. Handlers run on the SDK thread, one after
/// the other in registration order; an exception a handler throws is dropped.
template <class E>
using event_handler = std::function<void(const E&)>;

}  // namespace zarvo::parla
