// The main-loop check with its real one-second wait.
#include <gtest/gtest.h>

#include <chrono>

#include "internal/nuvik/media/main_dispatch_queue.hpp"
#include "internal/nuvik/media/system_main_loop.hpp"

namespace {

TEST(SystemMainLoopSlow, GivesUpAfterOneSecond) {
    nuvik::main_dispatch_queue main_queue({nuvik::main_dispatch_queue::behaviour::never});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(nuvik::system_main_loop::is_running(main_queue));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(1));
    EXPECT_LT(waited, std::chrono::seconds(3));
}

}  // namespace
