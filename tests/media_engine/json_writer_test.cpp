// The media engine's JSON text (statistics, session records): numbers must read back as written
// whatever the process's locale and whatever their type.
#include "json_writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using parla_media::json_writer;

// Chains on a temporary writer and takes the text in the same expression, so each call formats one
// bare number with no enclosing array or object.
std::string written(double number) {
    return json_writer().value(number).take();
}

TEST(MediaJsonWriter, DoublesReadBackToTheSameValue) {
    const struct {
        double number;
        const char* text;
    } cases[] = {
        {0.004, "0.004"},
        {0.1234567891, "0.1234567891"},  // more than six significant digits
        {123456789.25, "123456789.25"},
        {-2.5, "-2.5"},
        {3.0, "3.0"},  // stays a floating-point number
        {0.0, "0.0"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.number), c.text);
    }
    // For these values only the round trip is checked, not the spelling: the smallest and largest
    // doubles and a fraction with no finite binary form.
    for (const double exact : {std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::max(), 1.0 / 3.0}) {
        const std::string text = written(exact);
        // std::from_chars ignores the locale and leaves its target alone when parsing fails, so
        // unreadable text keeps 0.0 here and differs from each of these nonzero values.
        double read = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), read);
        EXPECT_EQ(read, exact) << text;
    }
}

TEST(MediaJsonWriter, IntegersAreWrittenAsTheirOwnType) {
    json_writer out;
    // Each value sits where a wrong conversion shows: 18446744073709551615 would turn into -1 as a
    // signed 64-bit integer and would be rounded as a double.
    out.begin_array()
        .value(std::numeric_limits<std::uint64_t>::max())
        .value(std::numeric_limits<std::int64_t>::min())
        .value(std::numeric_limits<std::uint32_t>::max())
        .value(-1)
        .end_array();
    EXPECT_EQ(out.text(), "[18446744073709551615,-9223372036854775808,4294967295,-1]");
}

TEST(MediaJsonWriter, ALocaleWithADecimalCommaChangesNothing) {
    const char* comma_locale = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
        // Systems spell locale names differently. A failed setlocale returns null and changes
        // nothing, so the loop can simply try the next name.
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            comma_locale = name;
            break;
        }
    }
    if (comma_locale == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    const std::string text =
        json_writer().begin_object().member("jitter", 0.004).end_object().take();
    // Restored before the expectation, after the text was made under the comma locale, because the
    // setting is process-wide and would leak into later tests.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, R"({"jitter":0.004})") << comma_locale;
}

}  // namespace
