/*
 * Replaces global operator new and delete so that tests can count allocations and make a chosen
 * one fail. The forms of new defined here share allocate, which takes memory from malloc or
 * posix_memalign; free accepts both, so the deletes ignore size and alignment. The counters are
 * per thread, so other threads neither disturb a count nor meet the failure.
 */
#include "support/allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t allocations = 0;
thread_local std::size_t failing_allocation = 0;  // the count of the one that fails; 0: none

void* allocate(std::size_t size, std::size_t alignment) {
    ++allocations;
    if (allocations == failing_allocation) {
        // Cleared before the throw, so allocations made while the failure is handled succeed.
        failing_allocation = 0;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would be taken for exhaustion below.
    if (size == 0) {
        size = 1;
    }
    void* memory = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        memory = std::malloc(size);
    } else if (posix_memalign(&memory, alignment, size) != 0) {
        memory = nullptr;
    }
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

namespace parla_test {
std::size_t allocations_on_this_thread() noexcept {
    return allocations;
}
void fail_allocation_after(std::size_t skipped) noexcept {
    // Counted from now: after 10 allocations, skipped 0 fails the 11th and skipped 2 the 13th.
    failing_allocation = allocations + skipped + 1;
}
void allow_allocations() noexcept {
    failing_allocation = 0;
}
}  // namespace parla_test

void* operator new(std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
