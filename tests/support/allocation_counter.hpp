#pragma once

#include <cstddef>

namespace parla_test {

/// Counts the calls of the global operator new on the calling thread. Linking
/// allocation_counter.cpp replaces the global allocation functions of the test program.
std::size_t allocations_on_this_thread() noexcept;

/// Makes one allocation on this thread throw `std::bad_alloc`: the one after the next `skipped`
/// allocations (0: the next one). It fails once; `allow_allocations` withdraws it before.
void fail_allocation_after(std::size_t skipped) noexcept;
void allow_allocations() noexcept;

/// The number of allocations made while `f` runs on this thread.
template <class F>
std::size_t count_allocations(F&& f) {
    const std::size_t before = allocations_on_this_thread();
    f();
    return allocations_on_this_thread() - before;
}

}  // namespace parla_test
