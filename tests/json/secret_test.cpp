/*
 * Pins down the contract of nuvik::secret, partly at compile time and partly by running it. Three
 * detection traits turn the question whether an expression compiles into a constant, and the
 * static assertions use them to say which operations a secret must lack. The running tests then
 * follow a value through copies and moves, and check the string ordering that lets a secret serve
 * as a key in std::set and std::map.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "internal/nuvik/common/secret.hpp"

namespace {

using nuvik::secret;

template <class T, class = void>
struct is_streamable : std::false_type {};
// Chosen when the stream insertion is well-formed; otherwise substitution fails silently and the
// false primary template stays.
template <class T>
struct is_streamable<
    T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

template <class T, class = void>
struct is_equality_comparable : std::false_type {};
template <class T>
struct is_equality_comparable<
    T, std::void_t<decltype(std::declval<const T&>() == std::declval<const T&>())>>
    : std::true_type {};

template <class T, class = void>
struct is_ordered : std::false_type {};
template <class T>
struct is_ordered<T, std::void_t<decltype(std::declval<const T&>() < std::declval<const T&>())>>
    : std::true_type {};

TEST(Secret, CannotBePrintedComparedHashedOrConverted) {
    static_assert(!is_streamable<secret<std::string>>::value);
    static_assert(!is_streamable<secret<int>>::value);
    static_assert(!fmt::is_formattable<secret<std::string>>::value);
    static_assert(!fmt::is_formattable<secret<int>>::value);
    static_assert(!is_equality_comparable<secret<std::string>>::value);
    static_assert(!std::is_convertible_v<secret<std::string>, std::string>);
    static_assert(!std::is_convertible_v<std::string, secret<std::string>>);
    static_assert(!std::is_convertible_v<int, secret<int>>);
    static_assert(!std::is_default_constructible_v<std::hash<secret<std::string>>>);
    // A string secret has operator< although it has no operator==, and secret<int> has neither
    // trait of order; the set and map below depend on this one.
    static_assert(is_ordered<secret<std::string>>::value);
    static_assert(!is_ordered<secret<int>>::value);
}

TEST(Secret, HoldsItsValueAndIsEmptyOnceMovedFrom) {
    EXPECT_EQ(secret<std::string>().get_secret_value(), "");
    EXPECT_EQ(secret<int>().get_secret_value(), 0);

    std::string token = "a-long-token-that-is-not-stored-inline";
    secret<std::string> copied(token);
    EXPECT_EQ(token, "a-long-token-that-is-not-stored-inline");
    secret<std::string> moved_in(std::move(token));
    // The standard leaves a moved-from std::string valid but unspecified, so this emptiness is a
    // promise of secret and not of the string.
    EXPECT_EQ(token, "");
    EXPECT_EQ(moved_in.get_secret_value(), copied.get_secret_value());

    secret<std::string> constructed(std::move(moved_in));
    EXPECT_EQ(moved_in.get_secret_value(), "");
    secret<std::string> assigned;
    assigned = std::move(constructed);
    EXPECT_EQ(constructed.get_secret_value(), "");
    EXPECT_EQ(assigned.get_secret_value(), "a-long-token-that-is-not-stored-inline");

    // Three characters usually sit inside the string object itself, where a move may merely copy
    // them; the source must still end up empty.
    secret<std::string> short_one("pin");
    secret<std::string> from_short(std::move(short_one));
    EXPECT_EQ(short_one.get_secret_value(), "");
    EXPECT_EQ(from_short.get_secret_value(), "pin");

    secret<std::string> copy = assigned;
    EXPECT_EQ(copy.get_secret_value(), assigned.get_secret_value());
}

TEST(Secret, StringSecretsOrderByteWise) {
    const auto less = [](const char* a, const char* b) {
        return secret<std::string>(a) < secret<std::string>(b);
    };
    EXPECT_TRUE(less("abc", "abd"));
    EXPECT_FALSE(less("abd", "abc"));
    EXPECT_TRUE(less("ab", "abc"));  // a proper prefix first
    EXPECT_FALSE(less("abc", "ab"));
    // 0x7f is 127 and 0x80 is 128, so the first sorts first; as signed chars the second would be
    // -128 and the order would flip.
    EXPECT_TRUE(less("a\x7f", "a\x80"));  // bytes compare as unsigned characters
    EXPECT_FALSE(less("same", "same"));

    std::set<secret<std::string>> tokens;
    tokens.insert(secret<std::string>("Bearer x"));
    tokens.insert(secret<std::string>("Bearer x"));
    tokens.insert(secret<std::string>("Bearer y"));
    // With no operator==, duplicates are found by neither secret being less than the other, so
    // three insertions leave two elements.
    EXPECT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens.count(secret<std::string>("Bearer y")), 1u);

    std::map<secret<std::string>, int> by_token;
    by_token[secret<std::string>("k")] = 1;
    EXPECT_EQ(by_token.at(secret<std::string>("k")), 1);
}

}  // namespace
