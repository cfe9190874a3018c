#include "internal/async/state_allocator.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PARLA_BLOCK_CACHE 0
#else
#define PARLA_BLOCK_CACHE 1
#endif

namespace nuvik {

namespace {

#if PARLA_BLOCK_CACHE

// The general allocator's aligned path is slow and fragments its heap; an ordinary block with
// room to align within it, whose start is kept just before the aligned address, is not.
void* allocate_aligned(std::size_t bytes) {
    constexpr std::uintptr_t kAlignment = aligned_block_cache::kAlignment;
    void* const raw = std::malloc(bytes + kAlignment);
    if (raw == nullptr) {
        throw std::bad_alloc();
    }
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(raw) + kAlignment) &
                                   ~(kAlignment - 1);  // leaves at least a pointer in front
    void* const block = reinterpret_cast<void*>(aligned);
    static_cast<void**>(block)[-1] = raw;
    return block;
}
void free_aligned(void* block) noexcept {
    std::free(static_cast<void**>(block)[-1]);
}

#else

constexpr std::align_val_t kAlign{aligned_block_cache::kAlignment};

void* allocate_aligned(std::size_t bytes) {
    return ::operator new(bytes, kAlign);
}
void free_aligned(void* block) noexcept {
    ::operator delete(block, kAlign);
}

#endif

#if PARLA_BLOCK_CACHE

// Size classes of 64 bytes up to 1 KiB. A thread keeps at most kMaxCachedBytes of free blocks,
// enough for a burst of a thousand queued tasks (whose queue operations come from here too).
constexpr std::size_t kClasses = 16;
constexpr std::size_t kMaxCachedBytes = 256 * 1024;

struct free_block {
    free_block* next;
};

// Plain thread-local data: no initialisation guard on the fast path, and still readable while
// other thread-local objects are destroyed after the cache was released.
struct thread_lists {
    std::array<free_block*, kClasses> heads;
    std::size_t cached_bytes;
    bool registered;  // the release at thread exit is registered
    bool closed;      // the thread is exiting: blocks go straight back to the allocator
};
thread_local thread_lists lists{};

void release_lists() noexcept {
    lists.closed = true;
    for (free_block*& head : lists.heads) {
        while (head != nullptr) {
            free_block* next = head->next;
            free_aligned(head);
            head = next;
        }
    }
    lists.cached_bytes = 0;
}

// Registered the first time a thread caches a block, so that a thread's blocks are freed when it
// ends.
struct thread_exit_release {
    ~thread_exit_release() { release_lists(); }
};

std::size_t size_class_of(std::size_t bytes) noexcept {
    return (bytes + aligned_block_cache::kAlignment - 1) / aligned_block_cache::kAlignment - 1;
}

std::size_t block_bytes_of(std::size_t size_class) noexcept {
    return (size_class + 1) * aligned_block_cache::kAlignment;
}

#endif

}  // namespace

void* aligned_block_cache::allocate(std::size_t bytes) {
#if PARLA_BLOCK_CACHE
    const std::size_t size_class = size_class_of(bytes);
    if (size_class < kClasses) {
        if (free_block* head = lists.heads[size_class]) {
            lists.heads[size_class] = head->next;
            lists.cached_bytes -= block_bytes_of(size_class);
            return head;
        }
        return allocate_aligned(block_bytes_of(size_class));
    }
#endif
    return allocate_aligned(bytes);
}

void aligned_block_cache::deallocate(void* block, std::size_t bytes) noexcept {
#if PARLA_BLOCK_CACHE
    const std::size_t size_class = size_class_of(bytes);
    if (size_class < kClasses && !lists.closed &&
        lists.cached_bytes + block_bytes_of(size_class) <= kMaxCachedBytes) {
        if (!lists.registered) {
            thread_local thread_exit_release on_exit;
            lists.registered = true;
        }
        lists.heads[size_class] = ::new (block) free_block{lists.heads[size_class]};
        lists.cached_bytes += block_bytes_of(size_class);
        return;
    }
#else
    (void)bytes;
#endif
    free_aligned(block);
}

}  // namespace nuvik
