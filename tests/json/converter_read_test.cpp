/*
 * Pins down how JSON becomes C++ records: the value each kind of member gets, and the exact
 * diagnostics for missing, null and mistyped input. Most tests feed rows through check_rows, which
 * wraps a JSON snippet as member "m" of a one-field record and compares value and messages.
 * Messages begin with W for a warning, where the record is still delivered, or E for an error. The
 * later tests call value_converter::deserialize directly and show what reaches the log, in which
 * order, and which problem is thrown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/error_response.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "json/converter_test_support.hpp"
#include "json/log_capture.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace nuvik;
using parla_test::read_quietly;
using testing::ElementsAre;
using testing::IsEmpty;
using Messages = std::vector<std::string>;

// The smallest record around a type under test; its key "m" is the path that appears in the
// expected messages.
template <class T>
struct one {
    field<T, BOOST_METAPARSE_STRING("m")> m;
};

// One input with its outcome. The value is checked for faulty input too, since a member that
// cannot be read still ends up with a defined value.
template <class T>
struct Row {
    const char* member;  // the JSON of member "m", or null for a missing member
    T expected;
    Messages messages;
};

// Callers name T explicitly, because it cannot be deduced from the nested braces of a row list.
template <class T>
void check_rows(const std::vector<Row<T>>& rows) {
    for (const Row<T>& row : rows) {
        // A null pointer gives "{}", a record without the member, while the text "null" gives
        // {"m":null}. The two are separate rows because some kinds of member could treat them
        // differently.
        const std::string text =
            row.member == nullptr ? "{}" : std::string(R"({"m":)") + row.member + "}";
        // Names the failing input in the output, as the rows of a table share the same assertions.
        SCOPED_TRACE(text);
        auto outcome = read_quietly<one<T>>(text);
        EXPECT_EQ(field_value(outcome.record.m), row.expected);
        EXPECT_EQ(outcome.messages, row.messages);
    }
}

const Messages none;

// There is no conversion from numbers or strings: 1 and "true" are errors and leave false. A
// missing or null member also gives false, but with a warning only.
TEST(JsonRead, Booleans) {
    const Messages null = {"W m: null field, expected boolean"};
    const Messages wrong = {"E m: wrong field type, expected boolean"};
    check_rows<bool>({{"true", true, none},
                      {"false", false, none},
                      {nullptr, false, null},
                      {"null", false, null},
                      {"1", false, wrong},
                      {R"("true")", false, wrong}});
}

// Integers that fit 64 bits are cut to their low 32 bits without a message: 4294967297 is 2^32 + 1
// and gives 1, 2147483648 is 2^31 and gives INT_MIN. A number written with a fraction or exponent
// is an error even when whole, like 3.0 or 1e2, and so is one too large for 64 bits.
TEST(JsonRead, IntegersKeepTheirLowThirtyTwoBits) {
    const Messages null = {"W m: null field, expected integer"};
    const Messages wrong = {"E m: wrong field type, expected integer"};
    check_rows<int>({{"5", 5, none},
                     {"-5", -5, none},
                     {"4294967297", 1, none},
                     {"2147483648", INT_MIN, none},
                     {"18446744073709551615", -1, none},
                     {"-9223372036854775808", 0, none},
                     {nullptr, 0, null},
                     {"null", 0, null},
                     {"3.5", 0, wrong},
                     {"3.0", 0, wrong},
                     {"1e2", 0, wrong},
                     {"1e400", 0, wrong},
                     {"99999999999999999999999", 0, wrong},
                     {R"("5")", 0, wrong},
                     {"[5]", 0, wrong}});
}

// An unsigned value above LLONG_MAX keeps its bits, so 2^64 - 1 reads as -1. One below LLONG_MIN
// no longer fits a 64-bit integer and is reported as the wrong type.
TEST(JsonRead, LongIntegersKeepAllSixtyFourBits) {
    const Messages wrong = {"E m: wrong field type, expected integer"};
    check_rows<long long>({{"4294967297", 4294967297LL, none},
                           {"9223372036854775807", LLONG_MAX, none},
                           {"-9223372036854775808", LLONG_MIN, none},
                           {"18446744073709551615", -1, none},
                           {"null", 0, {"W m: null field, expected integer"}},
                           {"1600000000000.5", 0, wrong},
                           {"-9223372036854775809", 0, wrong}});
}

// The reverse of the signed case: -1 has all 64 bits set and reads as 2^64 - 1. A value of the
// wrong kind gives a present 0, not an absent optional.
TEST(JsonRead, UnsignedOptionalsTakeSixtyFourBitsAsUnsigned) {
    using T = std::optional<unsigned long long>;
    check_rows<T>({{"18446744073709551615", T(18446744073709551615ULL), none},
                   {"-1", T(18446744073709551615ULL), none},
                   {"null", std::nullopt, none},
                   {nullptr, std::nullopt, none},
                   {"1.5", T(0), {"E m: wrong field type, expected integer"}}});
}

// An integer is converted and kept, but with a warning, so 3 gives 3.0. Booleans and strings are
// errors and leave 0.0.
TEST(JsonRead, DoublesAcceptIntegersWithAWarning) {
    const Messages wrong_kind = {"W m: wrong field type, expected floating point number"};
    check_rows<double>(
        {{"3.5", 3.5, none},
         {"-0.25e2", -25.0, none},
         {"3", 3.0, wrong_kind},
         {"18446744073709551615", 18446744073709551615.0, wrong_kind},
         {"null", 0.0, {"W m: null field, expected floating point number"}},
         {"true", 0.0, {"E m: wrong field type, expected floating point number"}},
         {R"("3.5")", 0.0, {"E m: wrong field type, expected floating point number"}}});
}

TEST(JsonRead, Strings) {
    const Messages wrong = {"E m: wrong field type, expected string"};
    check_rows<std::string>({{R"("abc")", "abc", none},
                             {R"("")", "", none},
                             {R"("a\u0000b")", std::string("a\0b", 3), none},
                             {nullptr, "", {"W m: null field, expected string"}},
                             {"null", "", {"W m: null field, expected string"}},
                             {"1", "", wrong},
                             {"{}", "", wrong}});
}

// Unlike strings and numbers, a missing or null enumeration is an error and not a warning. The
// text must match in case and in full length, so "HIGH" followed by a zero character is rejected.
// Failed reads leave pstn_quality.
TEST(JsonRead, EnumerationsAreRequiredAndCaseSensitive) {
    check_rows<Quality>(
        {{R"("HIGH")", Quality::high, none},
         {R"("ULTRA_HIGH")", Quality::ultra_high, none},
         {R"("high")", Quality::pstn_quality, {"E m: wrong value for enum Quality"}},
         {R"("HIGH\u0000")", Quality::pstn_quality, {"E m: wrong value for enum Quality"}},
         {nullptr, Quality::pstn_quality, {"E m: null field, expected string for enum Quality"}},
         {"null", Quality::pstn_quality, {"E m: null field, expected string for enum Quality"}},
         {"4",
          Quality::pstn_quality,
          {"E m: wrong field type, expected string for enum Quality"}}});
}

// Only a missing or null member makes the optional empty. A value of the wrong kind leaves it
// present, holding the default of the inner type, next to the error: 1 read as an optional string
// gives "".
TEST(JsonRead, OptionalsAreAbsentWithoutMessageWhenMissingOrNull) {
    using T = std::optional<std::string>;
    check_rows<T>({{R"("x")", T("x"), none},
                   {R"("")", T(""), none},
                   {nullptr, std::nullopt, none},
                   {"null", std::nullopt, none},
                   {"1", T(""), {"E m: wrong field type, expected string"}}});
    using E = std::optional<PeerConnectionState>;
    check_rows<E>({{R"("close")", E(PeerConnectionState::close), none},
                   {"null", std::nullopt, none},
                   {R"("Close")",
                    E(PeerConnectionState::default_),
                    {"E m: wrong value for enum PeerConnectionState"}}});
}

// A faulty element keeps its place with a default value, so later elements do not move:
// ["a",null,3] gives three strings, the last two empty. The messages carry the index, as in m[1].
// A missing or null array is empty without a message.
TEST(JsonRead, VectorsReadEveryElementUnderItsIndex) {
    using T = std::vector<std::string>;
    check_rows<T>(
        {{R"(["a","b"])", T{"a", "b"}, none},
         {"[]", T{}, none},
         {nullptr, T{}, none},
         {"null", T{}, none},
         {R"(["a",null,3])",
          T{"a", "", ""},
          {"W m[1]: null field, expected string", "E m[2]: wrong field type, expected string"}},
         {"{}", T{}, {"E m: wrong field type, expected array"}},
         {R"("a")", T{}, {"E m: wrong field type, expected array"}}});
}

// A faulty value keeps its key with an empty string, and the message path joins the key with a
// dot, as in m.a. As with arrays, a missing or null object is no problem.
TEST(JsonRead, MapsReadEveryMemberUnderItsKey) {
    using T = std::unordered_map<std::string, std::string>;
    check_rows<T>({{R"({"a":"1","b":"2"})", T{{"a", "1"}, {"b", "2"}}, none},
                   {"{}", T{}, none},
                   {"null", T{}, none},
                   {nullptr, T{}, none},
                   {R"({"a":null})", T{{"a", ""}}, {"W m.a: null field, expected string"}},
                   {R"({"a":1})", T{{"a", ""}}, {"E m.a: wrong field type, expected string"}},
                   {"[]", T{}, {"E m: wrong field type, expected object"}}});
}

struct Inner {
    field<std::string, BOOST_METAPARSE_STRING("sdp")> sdp;
    field<int, BOOST_METAPARSE_STRING("mline_index")> mline_index;
};

// Needed by the EXPECT_EQ in check_rows, since Inner has no comparison of its own.
bool operator==(const Inner& a, const Inner& b) {
    return field_value(a.sdp) == field_value(b.sdp) && a.mline_index == b.mline_index;
}

// A missing or null record is reported once, for the record itself, and not again for its members.
// An empty object is entered, so its members are reported one by one, the last declared first:
// mline_index before sdp. Unknown keys such as "extra" are ignored.
TEST(JsonRead, NestedRecords) {
    check_rows<Inner>({{R"({"sdp":"v=0","mline_index":1,"extra":true})", Inner{{"v=0"}, {1}}, none},
                       {nullptr, Inner{}, {"W m: null field, expected object"}},
                       {"null", Inner{}, {"W m: null field, expected object"}},
                       {"[]", Inner{}, {"E m: wrong field type, expected object"}},
                       {"{}",
                        Inner{},
                        {"W m.mline_index: null field, expected integer",
                         "W m.sdp: null field, expected string"}}});
}

// Mixes plain members, which have no JSON key, between two fields with keys, so the reader has to
// pass over them in the middle of the record.
struct WithKeyless {
    field<int, BOOST_METAPARSE_STRING("a")> a;
    bool flag = false;
    int count = 0;
    field<std::string, BOOST_METAPARSE_STRING("c")> c;
};

TEST(JsonRead, KeylessMembersKeepTheirDefault) {
    // Keys spelt like the members, and values of the wrong kind, touch neither them nor the
    // diagnostics.
    const char* const texts[] = {
        R"({"a":1,"c":"x"})",
        R"({"a":1,"c":"x","flag":true,"count":7})",
        R"({"a":1,"c":"x","flag":"yes","count":[],"":true})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto outcome = read_quietly<WithKeyless>(text);
        EXPECT_EQ(outcome.record.a, 1);
        EXPECT_EQ(field_value(outcome.record.c), "x");
        EXPECT_FALSE(outcome.record.flag);
        EXPECT_EQ(outcome.record.count, 0);
        EXPECT_THAT(outcome.messages, IsEmpty());
    }
    // The missing fields are still reported, and nothing about the keyless ones.
    EXPECT_EQ(read_quietly<WithKeyless>("{}").messages,
              (Messages{"W c: null field, expected string", "W a: null field, expected integer"}));
}

using Literal = MetaparseStringJsonVerifier<BOOST_METAPARSE_STRING("OfferCreated")>;

// Whatever is wrong, from a missing member to a trailing space, gives the same error, so a literal
// is as good as required.
TEST(JsonRead, LiteralsMustHoldExactlyTheirText) {
    const Messages invalid = {"E m: invalid field, expected string with value OfferCreated"};
    const char* rejected[] = {
        nullptr, "null", R"("offerCreated")", R"("OfferCreated ")", "1", R"(["OfferCreated"])"};
    EXPECT_THAT(read_quietly<one<Literal>>(R"({"m":"OfferCreated"})").messages, IsEmpty());
    for (const char* member : rejected) {
        const std::string text = member == nullptr ? "{}" : std::string(R"({"m":)") + member + "}";
        SCOPED_TRACE(text);
        EXPECT_EQ(read_quietly<one<Literal>>(text).messages, invalid);
    }
}

// Comparing a literal with a JSON value is a plain yes or no that can be tried on unfitting
// values, including those that are not strings.
TEST(JsonRead, LiteralMatcherRecordsNothing) {
    const Literal literal;
    EXPECT_TRUE(literal == json_parse(R"("OfferCreated")"));
    for (const char* other : {R"("OfferCreate")", R"("offercreated")", R"("OfferCreated\u0000")",
                              "7", "null", R"(["OfferCreated"])"}) {
        EXPECT_FALSE(literal == json_parse(other)) << other;
    }
}

// Wrapping a value in secret changes neither conversion nor messages: 4294967297 still becomes 1.
// The messages name the expected type and do not repeat the rejected value, here "1234".
TEST(JsonRead, SecretsFollowTheStringAndIntegerRules) {
    auto text = read_quietly<one<secret<std::string>>>(R"({"m":"tok"})");
    EXPECT_EQ(text.record.m.get_secret_value(), "tok");
    auto null_text = read_quietly<one<secret<std::string>>>(R"({"m":null})");
    EXPECT_EQ(null_text.record.m.get_secret_value(), "");
    EXPECT_THAT(null_text.messages, ElementsAre("W m: null field, expected string"));
    EXPECT_THAT(read_quietly<one<secret<std::string>>>(R"({"m":5})").messages,
                ElementsAre("E m: wrong field type, expected string"));

    auto pin = read_quietly<one<secret<int>>>(R"({"m":4294967297})");
    EXPECT_EQ(pin.record.m.get_secret_value(), 1);
    EXPECT_THAT(read_quietly<one<secret<int>>>(R"({"m":null})").messages,
                ElementsAre("W m: null field, expected integer"));
    EXPECT_THAT(read_quietly<one<secret<int>>>(R"({"m":"1234"})").messages,
                ElementsAre("E m: wrong field type, expected integer"));

    // The optional rule applies outside the secret one: null makes the member absent and gives no
    // warning.
    auto optional = read_quietly<one<std::optional<secret<std::string>>>>(R"({"m":null})");
    EXPECT_FALSE(optional.record.m.has_value());
    EXPECT_THAT(optional.messages, IsEmpty());
}

// The value is not inspected, so the null inside the array brings no warning. 2.5 comes back as
// 2.5E0 because that is how Boost.JSON writes doubles; the number itself is unchanged.
TEST(JsonRead, PassThroughValuesAreCopiedUnchanged) {
    auto outcome =
        read_quietly<one<moveable_helper<boost::json::value>>>(R"({"m":{"a":[1,2.5,"x",null]}})");
    EXPECT_EQ(boost::json::serialize(outcome.record.m.get()), R"({"a":[1,2.5E0,"x",null]})");
    EXPECT_THAT(outcome.messages, IsEmpty());
}

// Reading does not stop at an error: the four problems are logged before the exception leaves.
// Fields are visited from the last declared to the first, so error_code is met before type, and it
// is the one thrown although type is an error as well.
TEST(JsonRead, TopLevelReadLogsEveryProblemInReverseDeclarationOrderAndThrowsTheFirstError) {
    parla_test::log_capture log;
    const auto e = parla_test::thrown_json_exception(
        [] { value_converter<ErrorResponse>::deserialize(json_parse(R"({"error_code":"89"})")); });
    EXPECT_EQ(e.context(), "error_code");
    EXPECT_EQ(e.message(), "wrong field type, expected integer");
    EXPECT_THAT(
        log.lines(),
        ElementsAre(
            "warning|JSON problem at error_description: null field, expected string",
            "warning|JSON problem at error_reason: null field, expected string",
            "error|JSON problem at error_code: wrong field type, expected integer",
            "error|JSON problem at type: invalid field, expected string with value ErrorResponse"));
}

// The missing error_description and the null error_reason are warnings, so no exception is thrown,
// and the fields become empty strings.
TEST(JsonRead, TopLevelReadWithWarningsOnlyDeliversTheRecord) {
    parla_test::log_capture log;
    const ErrorResponse reply = value_converter<ErrorResponse>::deserialize(
        json_parse(R"({"type":"ErrorResponse","error_code":89,"error_reason":null,"x":[1]})"));
    EXPECT_EQ(reply.error_code, 89);
    EXPECT_EQ(field_value(reply.error_reason), "");
    EXPECT_THAT(
        log.lines(),
        ElementsAre("warning|JSON problem at error_description: null field, expected string",
                    "warning|JSON problem at error_reason: null field, expected string"));
}

// Unknown members are passed over with whatever they contain; the null deep inside "unknown" is
// not reported.
TEST(JsonRead, TopLevelReadOfACleanMessageLogsNothing) {
    parla_test::log_capture log;
    const ErrorResponse reply = value_converter<ErrorResponse>::deserialize(json_parse(
        R"({"type":"ErrorResponse","error_code":12,"error_reason":"R","error_description":"D",
            "unknown":{"deep":[null]}})"));
    EXPECT_EQ(reply.error_code, 12);
    EXPECT_EQ(field_value(reply.error_description), "D");
    EXPECT_THAT(log.lines(), IsEmpty());
}

// The top level follows the rule for nested records: null gives a default record and a warning,
// another kind such as an array is an error that throws. The path is empty there, which is why the
// text starts with the colon.
TEST(JsonRead, TopLevelValueThatIsNotAnObject) {
    parla_test::log_capture log;
    const ErrorResponse from_null =
        value_converter<ErrorResponse>::deserialize(boost::json::value());
    EXPECT_EQ(from_null.error_code, 0);
    // Checked before the second call, because the capture goes on collecting and that call logs
    // its own problem.
    EXPECT_THAT(log.lines(), ElementsAre("warning|JSON problem at : null field, expected object"));
    EXPECT_STREQ(parla_test::thrown_json_exception([] {
                     value_converter<ErrorResponse>::deserialize(json_parse("[1]"));
                 }).what(),
                 ": wrong field type, expected object");
}

struct Participant {
    field<std::string, BOOST_METAPARSE_STRING("participant_id")> participant_id;
    field<Quality, BOOST_METAPARSE_STRING("participantType")> participantType;
    field<std::unordered_map<std::string, std::string>, BOOST_METAPARSE_STRING("metadata")>
        metadata;
};

struct Roster {
    field<std::vector<Participant>, BOOST_METAPARSE_STRING("participants")> participants;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
};

// Members are visited last declared first, so conferenceId is reported before participants, but
// array elements go from first to last. Paths combine names, indexes and map keys, as in
// participants[1].metadata.color.
TEST(JsonRead, ElementPathsAndReportingOrder) {
    auto outcome = read_quietly<Roster>(R"({"participants":[
        {"participant_id":"p0","participantType":"LOW"},
        {"participant_id":"p1","participantType":"HIGH","metadata":{"color":null}},
        null,
        {"participant_id":"p3","participantType":1}
    ]})");
    // The null element 2 gives a single warning and its required participantType is not reported,
    // since a null record is not entered. Elements 0 and 3 lack metadata, which is silent for a
    // map.
    EXPECT_THAT(outcome.messages,
                ElementsAre("W conferenceId: null field, expected string",
                            "W participants[1].metadata.color: null field, expected string",
                            "W participants[2]: null field, expected object",
                            "E participants[3].participantType: wrong field type, expected "
                            "string for enum Quality"));
    // Faulty elements still count, so there are four. The size is asserted first because the lines
    // below index into the vector.
    ASSERT_EQ(outcome.record.participants.size(), 4u);
    EXPECT_EQ(field_value(outcome.record.participants[2].participant_id), "");
    EXPECT_EQ(outcome.record.participants[1].metadata.at("color"), "");
}

// The same omission has different weight by type: without participantType the whole message is
// rejected, without participant_id it is delivered with an empty string.
TEST(JsonRead, MissingRequiredEnumerationFailsWhereMissingStringOnlyWarns) {
    EXPECT_THROW(value_converter<Participant>::deserialize(json_parse(R"({"participant_id":"p"})")),
                 zarvo::parla::json_exception);
    const Participant participant =
        value_converter<Participant>::deserialize(json_parse(R"({"participantType":"MEDIUM"})"));
    EXPECT_EQ(participant.participantType, Quality::medium);
    EXPECT_EQ(field_value(participant.participant_id), "");
}

}  // namespace
