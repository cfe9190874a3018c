#include "internal/async/state_allocator.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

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

// A thread that posts to another thread's queue allocates every operation and never frees one,
// while the worker frees them all. Without a hand-over both would reach the general allocator on
// every post, the worker's free taking the lock of the poster's arena each time. A full thread
// cache therefore hands a batch of blocks to a shared pool, and an empty one takes a batch back:
// one lock per batch.
constexpr std::size_t kBatchBlocks = 32;
constexpr std::size_t kMaxPooledBatches = 16;  // per size class

struct free_block {
    free_block* next;
    free_block* next_batch;  // in the shared pool: the batch after this one
};

// Plain thread-local data: no initialisation guard on the fast path, and still readable while
// other thread-local objects are destroyed after the cache was released.
struct thread_lists {
    std::array<free_block*, kClasses> heads;
    std::array<std::size_t, kClasses> counts;
    std::size_t cached_bytes;
    bool registered;  // the release at thread exit is registered
    bool closed;      // the thread is exiting: blocks go straight back to the allocator
};
thread_local thread_lists lists{};

void free_chain(free_block* head) noexcept {
    while (head != nullptr) {
        free_block* next = head->next;
        free_aligned(head);
        head = next;
    }
}

void release_lists() noexcept {
    lists.closed = true;
    for (std::size_t size_class = 0; size_class < kClasses; ++size_class) {
        free_chain(std::exchange(lists.heads[size_class], nullptr));
        lists.counts[size_class] = 0;
    }
    lists.cached_bytes = 0;
}

// Registered the first time a thread caches a block, so that a thread's blocks are freed when it
// ends.
struct thread_exit_release {
    ~thread_exit_release() { release_lists(); }
};

void register_thread_exit_release() noexcept {
    if (!lists.registered) {
        thread_local thread_exit_release on_exit;
        lists.registered = true;
    }
}

// Batches of kBatchBlocks blocks of one size class, chained through their first blocks.
class shared_pool {
public:
    // Never destroyed: threads may still hand blocks over while static objects go.
    static shared_pool& instance() {
        static shared_pool* const pool = std::make_unique<shared_pool>().release();
        return *pool;
    }

    /// Takes a batch; null when there is none.
    free_block* take(std::size_t size_class) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_block* const batch = batches_[size_class];
        if (batch != nullptr) {
            batches_[size_class] = batch->next_batch;
            --counts_[size_class];
        }
        return batch;
    }

    /// Keeps a batch; false when the pool holds enough of that class already.
    bool give(std::size_t size_class, free_block* batch) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (counts_[size_class] == kMaxPooledBatches) {
            return false;
        }
        batch->next_batch = batches_[size_class];
        batches_[size_class] = batch;
        ++counts_[size_class];
        return true;
    }

private:
    std::mutex mutex_;
    std::array<free_block*, kClasses> batches_{};
    std::array<std::size_t, kClasses> counts_{};
};

std::size_t size_class_of(std::size_t bytes) noexcept {
    return (bytes + aligned_block_cache::kAlignment - 1) / aligned_block_cache::kAlignment - 1;
}

std::size_t block_bytes_of(std::size_t size_class) noexcept {
    return (size_class + 1) * aligned_block_cache::kAlignment;
}

// Fills an empty list of this thread from the pool; false when the pool has no batch.
bool refill_from_pool(std::size_t size_class) noexcept {
    free_block* const batch = shared_pool::instance().take(size_class);
    if (batch == nullptr) {
        return false;
    }
    register_thread_exit_release();
    lists.heads[size_class] = batch;
    lists.counts[size_class] = kBatchBlocks;
    lists.cached_bytes += kBatchBlocks * block_bytes_of(size_class);
    return true;
}

// Makes room in this thread's full cache by handing a batch of the class to the pool (or to the
// allocator when the pool is full too); false when the thread has no batch of that class.
bool spill_to_pool(std::size_t size_class) noexcept {
    if (lists.counts[size_class] < kBatchBlocks) {
        return false;
    }
    free_block* const batch = lists.heads[size_class];
    free_block* last = batch;
    for (std::size_t i = 1; i < kBatchBlocks; ++i) {
        last = last->next;
    }
    lists.heads[size_class] = std::exchange(last->next, nullptr);
    lists.counts[size_class] -= kBatchBlocks;
    lists.cached_bytes -= kBatchBlocks * block_bytes_of(size_class);
    if (!shared_pool::instance().give(size_class, batch)) {
        free_chain(batch);
    }
    return true;
}

#endif

}  // namespace

void* aligned_block_cache::allocate(std::size_t bytes) {
#if PARLA_BLOCK_CACHE
    const std::size_t size_class = size_class_of(bytes);
    if (size_class < kClasses) {
        if (lists.heads[size_class] != nullptr || (!lists.closed && refill_from_pool(size_class))) {
            free_block* const head = lists.heads[size_class];
            lists.heads[size_class] = head->next;
            --lists.counts[size_class];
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
    if (size_class < kClasses && !lists.closed) {
        const std::size_t block_bytes = block_bytes_of(size_class);
        if (lists.cached_bytes + block_bytes <= kMaxCachedBytes || spill_to_pool(size_class)) {
            register_thread_exit_release();
            lists.heads[size_class] = ::new (block) free_block{lists.heads[size_class], nullptr};
            ++lists.counts[size_class];
            lists.cached_bytes += block_bytes;
            return;
        }
    }
#else
    (void)bytes;
#endif
    free_aligned(block);
}

}  // namespace nuvik
