#pragma once

#include <cstddef>
#include <new>

namespace nuvik {

/// Storage for the shared states of internal results, timer items and the queue operations of
/// posted tasks. They hold `comm::Task`s, so they need 64-byte alignment, which the general
/// allocator serves slowly; a chain allocates and frees one state per stage on the same queue
/// thread, and a queue frees the operations of its tasks on its worker, so a per-thread cache of
/// aligned blocks takes the allocator off those paths. Blocks that one thread frees and another
/// allocates (posts from a foreign thread) go back in batches through a shared pool. Sanitizer
/// builds bypass the cache so that every misuse of freed memory is still reported.
class aligned_block_cache {
public:
    static constexpr std::size_t kAlignment = 64;

    static void* allocate(std::size_t bytes);
    static void deallocate(void* block, std::size_t bytes) noexcept;
};

/// A standard allocator over `aligned_block_cache`, for `std::allocate_shared`.
template <class T>
class state_allocator {
public:
    using value_type = T;

    state_allocator() noexcept = default;
    template <class U>
    state_allocator(const state_allocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= aligned_block_cache::kAlignment);
        return static_cast<T*>(aligned_block_cache::allocate(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept {
        aligned_block_cache::deallocate(block, n * sizeof(T));
    }

    template <class U>
    bool operator==(const state_allocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const state_allocator<U>&) const noexcept {
        return false;
    }
};

}  // namespace nuvik
