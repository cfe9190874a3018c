/*
 * Checks how a log file's path is made from a pattern and a time. The tests pass fixed calendar
 * times to calc_filename and compare whole paths, so neither the clock nor the file system is
 * involved.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "internal/nuvik/components/io/log_file_name.hpp"

namespace {

// Converts ordinary calendar numbers to tm's offsets: 2024 and March become 124 and 2. The weekday
// and day of the year stay zero, so patterns must not use them.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

// Only the file name is a time pattern; the directory stays as it is.
TEST(LogFileName, FormatsOnlyTheFileName) {
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // Percent signs and braces in a directory survive, as does a doubled slash. An empty file name
    // stays empty, and the last name outgrows its pattern.
    const Case cases[] = {
        {"/var/log/cppsdk-%Y-%m-%d-%H-%M-%S.log", "/var/log/cppsdk-2024-03-05-10-15-07.log"},
        {"/tmp/a %Y {} }{ {:02d}/cppsdk-%H-%M.log", "/tmp/a %Y {} }{ {:02d}/cppsdk-10-15.log"},
        {"logs//cppsdk-%S.log", "logs//cppsdk-07.log"},
        {"cppsdk-%Y.log", "cppsdk-2024.log"},
        {"/dir/", "/dir/"},
        {"/dir/%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y",
         "/dir/20242024202420242024202420242024202420242024202420242024202420242024202420242024"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nuvik::log_file_name::calc_filename(c.pattern, at(2024, 3, 5, 10, 15, 7)),
                  c.expected)
            << c.pattern;
    }
}

// A file opened at a rotation carries the time of that rotation.
TEST(LogFileName, CarriesTheTimeItIsOpenedAt) {
    const std::string pattern = "/logs/cppsdk-%Y-%m-%d-%H-%M-%S.log";
    EXPECT_EQ(nuvik::log_file_name::calc_filename(pattern, at(2024, 12, 31, 10, 15, 0)),
              "/logs/cppsdk-2024-12-31-10-15-00.log");
    EXPECT_EQ(nuvik::log_file_name::calc_filename(pattern, at(2025, 1, 1, 10, 15, 0)),
              "/logs/cppsdk-2025-01-01-10-15-00.log");
}

}  // namespace
