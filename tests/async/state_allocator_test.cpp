#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "internal/async/state_allocator.hpp"

namespace {

using nuvik::aligned_block_cache;

/// One block in flight from the allocating thread to the freeing one, stamped with its number.
struct handed_block {
    unsigned char* bytes;
    std::uint64_t stamp;
};

constexpr std::size_t kBlockBytes = 192;  // the size of a queue operation carrying a Task
constexpr std::size_t kStampOffset = 16;  // past what a free list writes into a cached block

void stamp(unsigned char* block, std::uint64_t value) {
    for (std::size_t at = kStampOffset; at + sizeof value <= kBlockBytes; at += sizeof value) {
        std::memcpy(block + at, &value, sizeof value);
    }
}

bool carries(const unsigned char* block, std::uint64_t value) {
    for (std::size_t at = kStampOffset; at + sizeof value <= kBlockBytes; at += sizeof value) {
        std::uint64_t found = 0;
        std::memcpy(&found, block + at, sizeof found);
        if (found != value) {
            return false;
        }
    }
    return true;
}

// The pattern of a thread posting to another thread's queue: one thread allocates every block,
// another frees it, far more than one thread's cache holds. Blocks travel back to the allocating
// thread through the shared pool; none may be handed out twice or change while it is in use.
TEST(AlignedBlockCache, BlocksFreedOnAnotherThreadAreReusedIntactAndNeverTwice) {
    constexpr std::uint64_t kBlocks = 20000;
    std::mutex mutex;
    std::condition_variable handed;
    std::deque<handed_block> in_flight;
    std::set<const void*> live;
    std::vector<std::uint64_t> twice;    // stamps of blocks handed out while live
    std::vector<std::uint64_t> changed;  // stamps of blocks that changed in flight
    bool done = false;

    std::thread freeing([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            handed.wait(lock, [&] { return done || !in_flight.empty(); });
            if (in_flight.empty()) {
                return;
            }
            const handed_block block = in_flight.front();
            in_flight.pop_front();
            if (!carries(block.bytes, block.stamp)) {
                changed.push_back(block.stamp);
            }
            live.erase(block.bytes);
            lock.unlock();
            aligned_block_cache::deallocate(block.bytes, kBlockBytes);
            lock.lock();
        }
    });

    for (std::uint64_t n = 0; n < kBlocks; ++n) {
        auto* const bytes = static_cast<unsigned char*>(aligned_block_cache::allocate(kBlockBytes));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % aligned_block_cache::kAlignment, 0u);
        stamp(bytes, n);
        const std::lock_guard<std::mutex> lock(mutex);
        if (!live.insert(bytes).second) {
            twice.push_back(n);
        }
        in_flight.push_back(handed_block{bytes, n});
        handed.notify_one();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        handed.notify_one();
    }
    freeing.join();
    EXPECT_EQ(twice, std::vector<std::uint64_t>{});
    EXPECT_EQ(changed, std::vector<std::uint64_t>{});
    EXPECT_TRUE(live.empty());
}

}  // namespace
