#include <gtest/gtest.h>

#include <cstdint>

#include "internal/nuvik/components/session_factory.hpp"

namespace {

TEST(TokenTimerDelays, HalfFromTheNanosecondsThreeQuartersFromTheWholeMilliseconds) {
    const struct {
        std::int64_t remaining_ns;
        nuvik::token_timer_delays expected;
    } cases[] = {
        {1'000'000'000, {500, 750, 1000}},
        {5'999'999, {2, 3, 5}},
        // Both refreshes at once: the second replaces the first.
        {1'999'999, {0, 0, 1}},
        {1, {0, 0, 0}},
        // The half keeps what the whole milliseconds drop: 5.49 ms, then 7.5 ms truncated.
        {10'999'999, {5, 7, 10}},
        {4'000'001, {2, 3, 4}},
        {3'600'000'000'000, {1'800'000, 2'700'000, 3'600'000}},
        // The longest lifetime the clock can hold does not overflow.
        {INT64_MAX, {INT64_MAX / 2'000'000, INT64_MAX / 1'000'000 * 3 / 4, INT64_MAX / 1'000'000}},
    };
    for (const auto& c : cases) {
        const nuvik::token_timer_delays delays = nuvik::timer_delays(c.remaining_ns);
        EXPECT_EQ(delays, c.expected) << c.remaining_ns << " ns: " << delays.refresh_half << ", "
                                      << delays.refresh_three_quarters << ", " << delays.expiry;
    }
}

}  // namespace
