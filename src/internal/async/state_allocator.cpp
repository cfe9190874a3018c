#include "internal/async/state_allocator.hpp"

#include <array>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PARLA_BLOCK_CACHE 0
#else
#define PARLA_BLOCK_CACHE 1
#endif

namespace nuvik {

namespace {

constexpr std::align_val_t kAlign{aligned_block_cache::kAlignment};

void* allocate_aligned(std::size_t bytes) {
    return ::operator new(bytes, kAlign);
}
void free_aligned(void* block) noexcept {
    ::operator delete(block, kAlign);
}

#if PARLA_BLOCK_CACHE

// Size classes of 64 bytes up to 1 KiB; a thread keeps at most kMaxCached blocks per class.
constexpr std::size_t kClasses = 16;
constexpr std::size_t kMaxCached = 64;

struct free_block {
    free_block* next;
};

// Plain thread-local data: no initialisation guard on the fast path, and still readable while
// other thread-local objects are destroyed after the cache was released.
struct thread_lists {
    std::array<free_block*, kClasses> heads;
    std::array<std::size_t, kClasses> counts;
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
    lists.counts = {};
}

// Registered the first time a thread caches a block, so that a thread's blocks are freed when it
// ends.
struct thread_exit_release {
    ~thread_exit_release() { release_lists(); }
};

std::size_t size_class_of(std::size_t bytes) noexcept {
    return (bytes + aligned_block_cache::kAlignment - 1) / aligned_block_cache::kAlignment - 1;
}

#endif

}  // namespace

void* aligned_block_cache::allocate(std::size_t bytes) {
#if PARLA_BLOCK_CACHE
    const std::size_t size_class = size_class_of(bytes);
    if (size_class < kClasses) {
        if (free_block* head = lists.heads[size_class]) {
            lists.heads[size_class] = head->next;
            --lists.counts[size_class];
            return head;
        }
        return allocate_aligned((size_class + 1) * kAlignment);
    }
#endif
    return allocate_aligned(bytes);
}

void aligned_block_cache::deallocate(void* block, std::size_t bytes) noexcept {
#if PARLA_BLOCK_CACHE
    const std::size_t size_class = size_class_of(bytes);
    if (size_class < kClasses && !lists.closed && lists.counts[size_class] < kMaxCached) {
        if (!lists.registered) {
            thread_local thread_exit_release on_exit;
            lists.registered = true;
        }
        lists.heads[size_class] = ::new (block) free_block{lists.heads[size_class]};
        ++lists.counts[size_class];
        return;
    }
#else
    (void)bytes;
#endif
    free_aligned(block);
}

}  // namespace nuvik
