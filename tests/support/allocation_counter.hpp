#pragma once

#include <cstddef>

namespace parla_test {

/// Counts the calls of the global operator new on the calling thread. Linking
/// allocation_counter.cpp replaces the global allocation functions of the test program.
std::size_t allocations_on_this_thread() noexcept;

/// The number of allocations made while `f` runs on this thread.
template <class F>
std::size_t count_allocations(F&& f) {
    const std::size_t before = allocations_on_this_thread();
    f();
    return allocations_on_this_thread() - before;
}

}  // namespace parla_test
