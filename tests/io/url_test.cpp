/*
 * Checks how nuvik::url splits a text into scheme, host and path, with one table row per text, and
 * that its three-part constructor stores what it is given without validation.
 */
#include "internal/nuvik/components/io/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct url_case {
    std::string text;
    std::string scheme;
    std::string host;
    std::string path;
};

class UrlParseTest : public ::testing::TestWithParam<url_case> {};

TEST_P(UrlParseTest, SplitsSchemeHostAndPath) {
    const url_case& expected = GetParam();
    const nuvik::url parsed(expected.text);
    EXPECT_EQ(parsed.scheme, expected.scheme);
    EXPECT_EQ(parsed.host, expected.host);
    EXPECT_EQ(parsed.path, expected.path);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrlParseTest,
    ::testing::Values(
        url_case{"https://api.example.com", "https", "api.example.com", "/"},
        url_case{"https://api.example.com/", "https", "api.example.com", "/"},
        url_case{"wss://h/v2/session?Token=a//b", "wss", "h", "/v2/session?Token=a//b"},
        url_case{"https://h//x", "https", "h", "//x"},
        url_case{"https://h:8443/p", "https", "h:8443", "/p"},
        url_case{"https://user@h/p", "https", "user@h", "/p"},
        url_case{"h:443/p", "", "h:443", "/p"},
        url_case{"api.example.com", "", "api.example.com", "/"}, url_case{"", "", "", "/"},
        url_case{"://h/p", "", "h", "/p"}, url_case{"HTTP://h", "HTTP", "h", "/"},
        url_case{"a://b://c/d", "a", "b:", "//c/d"}, url_case{"/only/path", "", "", "/only/path"}));

TEST(UrlTest, KeepsGivenPartsUnchecked) {
    const nuvik::url given("no scheme", "", "relative");
    EXPECT_EQ(given.scheme, "no scheme");
    EXPECT_EQ(given.host, "");
    EXPECT_EQ(given.path, "relative");
}

}  // namespace
