/*
 * Tests the Base64 codec and the reading of JSON Web Tokens, mostly through tokens that
 * `make_token` builds from a JSON payload and `read` parses. Three outcomes are told apart: a text
 * without two dots throws, an unusable payload leaves the expiry unset, and an expiry outside the
 * accepted range is pulled to a limit. Captured log lines show which unusable payloads are
 * reported.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "internal/nuvik/components/base64.hpp"
#include "internal/nuvik/components/jwt.hpp"
#include "json/log_capture.hpp"
#include "sdk/sdk_test_support.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using nuvik::jwt;
using parla_test::make_token;

jwt read(const std::string& token) {
    return jwt(nuvik::secret<std::string>(token));
}

// Division cuts towards zero, and `exp` itself holds whole seconds: a payload made at 100.9 says
// 3700 for an hour ahead, the difference is 3599.1, and the result 3599. Hence the tolerance of 2
// in the tests.
std::int64_t seconds_from_now(comm::TimePoint expiry) {
    return (expiry.Nanoseconds() - comm::TimePoint::Now().Nanoseconds()) / 1'000'000'000;
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(nuvik::base64::encode(bytes), text) << bytes;
        EXPECT_EQ(nuvik::base64::decode(text), bytes) << text;
    }
    // Takes in the zero byte and the values from 128 up; 256 bytes are 85 groups of three plus
    // one, so padding occurs too.
    const std::string all_bytes = [] {
        std::string bytes;
        for (int b = 0; b < 256; ++b) {
            bytes.push_back(static_cast<char>(b));
        }
        return bytes;
    }();
    EXPECT_EQ(nuvik::base64::decode(nuvik::base64::encode(all_bytes)), all_bytes);
}

TEST(Base64, DecodingStopsQuietlyAtPaddingAndForeignCharacters) {
    EXPECT_EQ(nuvik::base64::decode("Zm9v=YmFy"), "foo") << "stops at '=' even when more follows";
    EXPECT_EQ(nuvik::base64::decode("Zm9v!YmFy"), "foo");
    // The last "Y" carries only 6 bits, too few for a byte.
    EXPECT_EQ(nuvik::base64::decode("Zm9vY"), "foo") << "a single last character gives nothing";
    EXPECT_EQ(nuvik::base64::decode("Zm9vYmE"), "fooba") << "padding is not needed";
    EXPECT_EQ(nuvik::base64::decode("-_-_"), "") << "the URL alphabet is foreign to the standard";
    // '-' is 62 and '_' is 63, so the bits 111110 111111 111110 111111 regroup into fb, ff and bf.
    EXPECT_EQ(nuvik::base64::decode_url("-_-_"), "\xfb\xff\xbf");
    EXPECT_EQ(nuvik::base64::decode_url("+/"), "") << "and the standard one to the URL alphabet";
}

TEST(JwtReading, ATokenWithoutTwoDotsIsRefusedWithoutShowingIt) {
    for (const std::string token : {"secret-token-value", "secret-token.value", ""}) {
        try {
            read(token);
            ADD_FAILURE() << "accepted: " << token;
        } catch (const zarvo::parla::jwt_exception& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Ill-formed JWT: ", 0), 0u) << text;
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
            EXPECT_EQ(text.find("value"), std::string::npos) << text;
        }
    }
}

TEST(JwtReading, TheExpiryComesFromTheSecondPart) {
    const std::string payload =
        R"({"exp":)" +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() +
                       3600) +
        "}";
    const jwt three_parts = read(make_token(payload));
    EXPECT_NEAR(static_cast<double>(seconds_from_now(three_parts.expiry())), 3600.0, 2.0);

    const jwt four_parts = read(make_token(payload) + ".more");
    EXPECT_NEAR(static_cast<double>(seconds_from_now(four_parts.expiry())), 3600.0, 2.0);
    EXPECT_EQ(four_parts.token().get_secret_value(), make_token(payload) + ".more")
        << "the token is kept whole";
}

TEST(JwtReading, AnExpiryInThePastIsNow) {
    // The clock is read before and after, because a past `exp` gives the moment of reading and not
    // the moment in the payload.
    const comm::TimePoint before = comm::TimePoint::Now();
    const jwt expired = read(make_token(R"({"exp":1577840400})"));
    EXPECT_GE(expired.expiry(), before);
    EXPECT_LE(expired.expiry(), comm::TimePoint::Now());
}

TEST(JwtReading, AnExpiryBefore1970IsInThePast) {
    // The last value is the smallest 64-bit integer; turned into nanoseconds without a range check
    // it would overflow and could come out as a future time.
    for (const char* exp : {"-1", "-1577840400", "-9223372036854775808"}) {
        SCOPED_TRACE(exp);
        const comm::TimePoint before = comm::TimePoint::Now();
        const jwt expired = read(make_token(std::string(R"({"exp":)") + exp + "}"));
        EXPECT_GE(expired.expiry(), before);
        EXPECT_LE(expired.expiry(), comm::TimePoint::Now());
    }
}

TEST(JwtReading, AnExpiryBeyondTheClockKeepsTheTokenUnexpired) {
    const jwt far = read(make_token(R"({"exp":18446744073709551615})"));
    EXPECT_EQ(far.expiry().Nanoseconds(), std::numeric_limits<std::int64_t>::max());
    // These seconds fit in 64 bits, but times 1,000,000,000 they make 9e21, above the limit of
    // about 9.22e18, so the result has to stop at the limit.
    const jwt just_below = read(make_token(R"({"exp":9000000000000})"));
    EXPECT_EQ(just_below.expiry().Nanoseconds(), std::numeric_limits<std::int64_t>::max());
}

// The last Base64url group of a payload holds one, two or three characters depending on the
// payload's length; '-' and '_' stand where the standard alphabet has '+' and '/'.
TEST(JwtReading, EveryPayloadByteIsDecoded) {
    // With "a", "ab" and "abc" the payloads are 28, 29 and 30 bytes long, which leaves one, two or
    // three bytes for the last group. A lost last byte would be the closing brace, and the JSON
    // would be unreadable.
    for (const std::string iss : {"a", "ab", "abc", "?\?\?>>>"}) {
        const std::string token = make_token(R"({"iss":")" + iss + R"(","exp":9999999999})");
        EXPECT_TRUE(read(token).expiry().IsSet()) << token;
    }
    // Makes sure such a sample does need the URL alphabet: '?' is 0x3f and '>' is 0x3e, which as
    // the last byte of a group of three give 63 and 62.
    const std::string url_alphabet = make_token(R"({"iss":"?\?\?>>>","exp":9999999999})");
    EXPECT_NE(url_alphabet.find('-'), std::string::npos);
    EXPECT_NE(url_alphabet.find('_'), std::string::npos);
}

struct unreadable_payload {
    const char* what;
    std::string token;
    bool diagnosed;  // a diagnostic is logged
};

TEST(JwtReading, AnUnreadablePayloadLeavesTheTokenWithoutExpiry) {
    // A payload that is no JSON object, or whose `exp` is absent or null, is passed over in
    // silence; a field of the wrong type is logged. One such field costs the token its expiry even
    // when `exp` itself is good, as the last two rows show.
    const std::vector<unreadable_payload> cases = {
        {"empty payload", "header..signature", false},
        {"not Base64", "header.!!!.signature", false},
        {"not JSON", make_token("exp: 5"), false},
        {"a JSON array", make_token(R"([{"exp":9999999999}])"), false},
        {"no exp", make_token(R"({"iss":"x","iat":1})"), false},
        {"exp null", make_token(R"({"exp":null})"), false},
        {"exp as text", make_token(R"({"exp":"9999999999"})"), true},
        {"exp with a fraction", make_token(R"({"exp":9999999999.5})"), true},
        {"iat as text", make_token(R"({"iat":"1","exp":9999999999})"), true},
        {"iss as a number", make_token(R"({"iss":7,"exp":9999999999})"), true},
    };
    for (const unreadable_payload& c : cases) {
        parla_test::log_capture log;
        const jwt token = read(c.token);
        EXPECT_FALSE(token.expiry().IsSet()) << c.what;
        EXPECT_EQ(!log.lines().empty(), c.diagnosed) << c.what;
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find("signature"), std::string::npos) << line;
        }
    }
}

TEST(JwtReading, AWrongTypeIsReportedWithItsDiagnostic) {
    parla_test::log_capture log;
    read(make_token(R"({"iss":7,"exp":9999999999})"));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().front().find("wrong field type, expected string"), std::string::npos)
        << log.lines().front();
}

}  // namespace
