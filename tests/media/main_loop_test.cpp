// The main-loop check over a main dispatch queue that serves its blocks, never serves them, or
// serves them late.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "internal/nuvik/media/main_dispatch_queue.hpp"
#include "internal/nuvik/media/system_main_loop.hpp"

namespace {

using namespace std::chrono_literals;
using nuvik::main_dispatch_queue;
using nuvik::system_main_loop;
using clock_type = std::chrono::steady_clock;

TEST(SystemMainLoop, ServedQueueAnswersLongBeforeTheTimeout) {
    main_dispatch_queue main_queue;
    const auto start = clock_type::now();
    EXPECT_TRUE(system_main_loop::is_running(main_queue, 2s));
    EXPECT_LT(clock_type::now() - start, 1s);
    EXPECT_TRUE(system_main_loop::is_running(main_queue, 2s));  // not cached: asked again
}

TEST(SystemMainLoop, UnservedQueueAnswersFalseAtTheTimeout) {
    main_dispatch_queue main_queue({main_dispatch_queue::behaviour::never});
    const auto start = clock_type::now();
    EXPECT_FALSE(system_main_loop::is_running(main_queue, 50ms));
    EXPECT_GE(clock_type::now() - start, 50ms);
}

// A block served after its probe gave up sets its own promise only: the next probe still
// waits for its own block.
TEST(SystemMainLoop, LateBlockDoesNotAnswerTheNextProbe) {
    main_dispatch_queue main_queue({main_dispatch_queue::behaviour::late, 80ms});
    EXPECT_FALSE(system_main_loop::is_running(main_queue, 20ms));
    std::this_thread::sleep_for(100ms);  // the first block has run by now
    const auto start = clock_type::now();
    EXPECT_TRUE(system_main_loop::is_running(main_queue, 2s));
    EXPECT_GE(clock_type::now() - start, 70ms);
}

TEST(MainDispatchQueue, RunsBlocksInOrderOnItsOwnThread) {
    main_dispatch_queue main_queue;
    std::vector<int> order;
    std::thread::id served_on;
    std::atomic<bool> done{false};
    for (int i = 0; i < 3; ++i) {
        main_queue.dispatch_async([&order, i] { order.push_back(i); });
    }
    main_queue.dispatch_async([&] {
        served_on = std::this_thread::get_id();
        done = true;
    });
    while (!done) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_NE(served_on, std::this_thread::get_id());
}

// Destroying the queue joins its thread and destroys what it did not run, without running it.
TEST(MainDispatchQueue, DestructionDropsUnservedBlocks) {
    for (const auto mode :
         {main_dispatch_queue::behaviour::never, main_dispatch_queue::behaviour::late}) {
        auto token = std::make_shared<int>(0);
        std::atomic<bool> ran{false};
        {
            main_dispatch_queue main_queue({mode, 10s});
            main_queue.dispatch_async([token, &ran] { ran = true; });
            EXPECT_EQ(token.use_count(), 2);
        }
        EXPECT_FALSE(ran);
        EXPECT_EQ(token.use_count(), 1);
    }
}

}  // namespace
