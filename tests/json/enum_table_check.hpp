/*
 * Compares an enum's text table with the rows a test expects, then drives the enum's helper
 * through the same rows in both directions. Each row is also read in four slightly altered forms,
 * which must give the zero value and exactly one message. Every read gets a fresh diagnostic
 * scope, so the messages of one cannot leak into the next.
 */
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/rest/json/enum_string_map.hpp"

namespace parla_test {

// The value is a plain int, so a test pins the number itself and not just the enumerator's name.
struct enum_row {
    const char* text;
    int value;
};

/// Checks that the table of `Enum` holds exactly `rows` in this order under `name`, that every
/// text reads as its value and every value writes as its text, and that texts compare exactly.
template <class Enum>
void expect_enum_table(const char* name, const std::vector<enum_row>& rows) {
    using helper = nuvik::EnumHelper<Enum>;
    const auto& map = nuvik::EnumStringMap<Enum>::map;
    SCOPED_TRACE(name);
    EXPECT_STREQ(helper::diagnostic_name, name);
    // A fatal check, because the loop indexes the table by row number.
    ASSERT_EQ(std::size(map), rows.size());
    std::vector<Enum> values;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].text);
        EXPECT_STREQ(map[i].text, rows[i].text);
        EXPECT_EQ(static_cast<int>(map[i].value), rows[i].value);
        values.push_back(static_cast<Enum>(rows[i].value));

        nuvik::json::diagnostic_scope scope;
        EXPECT_EQ(helper::from_string(rows[i].text, scope), static_cast<Enum>(rows[i].value));
        EXPECT_TRUE(scope.empty());
        EXPECT_STREQ(helper::to_string(static_cast<Enum>(rows[i].value)), rows[i].text);

        // Case and surrounding bytes matter.
        std::string other_case = rows[i].text;
        // The first character must be a letter; without a case to flip, this would equal the valid
        // text and read successfully.
        other_case[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(other_case[0]))
                                              ? std::tolower(other_case[0])
                                              : std::toupper(other_case[0]));
        for (const std::string& near_miss :
             {std::string(rows[i].text) + " ", " " + std::string(rows[i].text),
              std::string(rows[i].text).substr(1), other_case}) {
            nuvik::json::diagnostic_scope miss;
            EXPECT_EQ(helper::from_string(near_miss, miss), Enum{});
            ASSERT_EQ(miss.messages().size(), 1u);
            EXPECT_EQ(miss.messages()[0].text, std::string("wrong value for enum ") + name);
        }
    }
    EXPECT_EQ(helper::values(), values);
    EXPECT_EQ(helper::to_string(static_cast<Enum>(-1)), nullptr);
    // No row may use the number of rows as its value: a table of three rows expects no text for 3.
    EXPECT_EQ(helper::to_string(static_cast<Enum>(rows.size())), nullptr);
}

}  // namespace parla_test
