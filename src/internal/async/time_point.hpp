/*
 * Wraps a signed 64-bit nanosecond count in a small value type that can be read from the clock,
 * shifted by a delay, compared and converted back to the standard type. Comparisons use the raw
 * count alone, so an unset time sorts before every positive one.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace comm {

/// A time of the steady clock, in nanoseconds. The value 0 means "no time": a timer that is not
/// armed carries it.
class TimePoint {
public:
    constexpr TimePoint() noexcept = default;
    constexpr explicit TimePoint(std::int64_t nanoseconds) noexcept : nanoseconds_(nanoseconds) {}

    /// The current time of `std::chrono::steady_clock`.
    static TimePoint Now() noexcept {
        return TimePoint(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
    }

    constexpr std::int64_t Nanoseconds() const noexcept { return nanoseconds_; }
    constexpr bool IsSet() const noexcept { return nanoseconds_ != 0; }

    /// The same instant as a steady-clock time point.
    std::chrono::steady_clock::time_point ToSteadyClock() const noexcept {
        // The cast to the clock's own duration is needed because its tick may be coarser than a
        // nanosecond; the remainder is then cut off.
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::nanoseconds(nanoseconds_)));
    }

    template <class Rep, class Period>
    constexpr TimePoint operator+(std::chrono::duration<Rep, Period> delay) const noexcept {
        // TimePoint(1000) plus 2 microseconds gives 3000. An unset time gets no special treatment:
        // adding 5 microseconds to it gives 5000, which counts as set. The sum must fit in 64
        // signed bits.
        return TimePoint(nanoseconds_ +
                         std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count());
    }

    friend constexpr bool operator==(TimePoint a, TimePoint b) noexcept {
        return a.nanoseconds_ == b.nanoseconds_;
    }
    friend constexpr bool operator!=(TimePoint a, TimePoint b) noexcept { return !(a == b); }
    friend constexpr bool operator<(TimePoint a, TimePoint b) noexcept {
        return a.nanoseconds_ < b.nanoseconds_;
    }
    friend constexpr bool operator>(TimePoint a, TimePoint b) noexcept { return b < a; }
    friend constexpr bool operator<=(TimePoint a, TimePoint b) noexcept { return !(b < a); }
    friend constexpr bool operator>=(TimePoint a, TimePoint b) noexcept { return !(a < b); }

private:
    std::int64_t nanoseconds_ = 0;
};

}  // namespace comm
