// The UTC offset of the device report. These tests change TZ, which the C library reads without
// a lock, so this program starts no library thread and runs everything on the test thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/components/io/device_info.hpp"
#include "internal/nuvik/components/io/device_reader_platform_linux.hpp"

namespace {

using nuvik::device_info;
using platform = nuvik::device_reader_platform_linux;

/// Sets TZ for the test's duration and restores what was there.
class scoped_tz {
public:
    explicit scoped_tz(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~scoped_tz() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    scoped_tz(const scoped_tz&) = delete;
    scoped_tz& operator=(const scoped_tz&) = delete;

private:
    std::optional<std::string> previous_;
};

TEST(UtcOffsetText, Table) {
    constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "UTC+00:00"},
        {5 * 3600 + 30 * 60, "UTC+05:30"},
        {-(3 * 3600 + 30 * 60), "UTC-03:30"},
        {5 * 3600 + 45 * 60, "UTC+05:45"},
        {-10 * 3600, "UTC-10:00"},
        {3600 + 60 + 1, "UTC+01:01"},
        {14 * 3600, "UTC+14:00"},
        {59, "UTC+00:00"},
        {-59, "UTC-00:00"},
        {-(12 * 3600 + 59 * 60 + 59), "UTC-12:59"},
        {100 * 3600, "UTC+100:00"},
        // The extremes still give their magnitude, the most negative one included.
        {int64_max, "UTC+2562047788015215:30"},
        {int64_min, "UTC-2562047788015215:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        device_info info;
        info.set_utc_offset(device_info::seconds(c.seconds));
        EXPECT_EQ(info.utc_offset.count(), c.seconds);
        EXPECT_EQ(info.utc_offset_text, c.text);
    }
}

// POSIX TZ strings count west as positive, so "XXX-5:30" is 5 h 30 min east of UTC. None has a
// daylight-saving part, so the offset is the same whatever the date.
TEST(TimezoneOffset, ReadFromTheLocalTimeZone) {
    const struct {
        const char* tz;
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {"UTC0", 0, "UTC+00:00"},
        {"IST-5:30", 5 * 3600 + 30 * 60, "UTC+05:30"},
        {"NST3:30", -(3 * 3600 + 30 * 60), "UTC-03:30"},
        {"NPT-5:45", 5 * 3600 + 45 * 60, "UTC+05:45"},
        {"HST10", -10 * 3600, "UTC-10:00"},
        {"ODD-1:01:01", 3600 + 60 + 1, "UTC+01:01"},
        {"LINT-14", 14 * 3600, "UTC+14:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        const scoped_tz zone(c.tz);
        device_info info;
        platform::read_timezone_offset(info);
        EXPECT_EQ(info.utc_offset.count(), c.seconds);
        EXPECT_EQ(info.utc_offset_text, c.text);
    }
}

TEST(TimezoneOffset, AFailedConversionLeavesNoOffset) {
    const scoped_tz zone("IST-5:30");
    platform::set_local_time_failure_for_testing(true);
    device_info info;
    platform::read_timezone_offset(info);
    platform::reset_system_values_for_testing();
    EXPECT_EQ(info.utc_offset.count(), 0);
    EXPECT_EQ(info.utc_offset_text, "");

    // The whole reading goes on without it.
    platform::set_local_time_failure_for_testing(true);
    const device_info all = platform::read_device_info();
    platform::reset_system_values_for_testing();
    EXPECT_EQ(all.utc_offset_text, "");
    EXPECT_FALSE(all.os.empty());
}

TEST(TimezoneOffset, TheReadingIncludesTheOffset) {
    const scoped_tz zone("NPT-5:45");
    platform::set_system_values_for_testing({});
    const device_info info = platform::read_device_info();
    platform::reset_system_values_for_testing();
    EXPECT_EQ(info.utc_offset_text, "UTC+05:45");
    EXPECT_EQ(info.utc_offset.count(), 5 * 3600 + 45 * 60);
}

}  // namespace
