/*
 * Pins the exact JSON text that records of `field` members turn into. A typical test fills a small
 * record, passes it to `write_text` and compares the result with a literal; that helper also
 * produces the text by a second route and fails where the two differ. Refusals are caught as
 * `json_exception` and checked by message. The top-level container test calls the converters
 * directly instead, and the rules on which types a policy accepts are compile-time assertions.
 * Writing can empty pass-through values in the record, so checks on what remains come after the
 * write.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/conference_requests.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "json/converter_test_support.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace nuvik;
using parla_test::write_text;

struct Abc {
    field<int, BOOST_METAPARSE_STRING("a")> a;
    field<bool, BOOST_METAPARSE_STRING("b")> b;
    field<std::string, BOOST_METAPARSE_STRING("c")> c;
};

// The last declared field is written first: `a`, declared first, ends the object. Reordering the
// fields of a record therefore changes the expected text of the tests that use it.
TEST(JsonWrite, KeysStandInReverseDeclarationOrder) {
    Abc abc;
    abc.a = -1;
    abc.b = true;
    abc.c = "x";
    EXPECT_EQ(write_text(abc), R"({"c":"x","b":true,"a":-1})");
    // A plain member is written even at its default, so zero, false and the empty string keep
    // their keys.
    EXPECT_EQ(write_text(Abc{}), R"({"c":"","b":false,"a":0})");
}

// Both members can be left out, so a default `Inner` has nothing to write and shows how an empty
// nested record is treated.
struct Inner {
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("o")> o;
    field<std::vector<int>, BOOST_METAPARSE_STRING("v")> v;
};

// `inner` is the one member that is written whatever it holds, which makes `{"inner":{}}` the text
// of an untouched record. `opt_inner` is declared after it and so comes before it in the text.
struct Omissions {
    field<std::vector<std::string>, BOOST_METAPARSE_STRING("list")> list;
    field<std::unordered_map<std::string, std::string>, BOOST_METAPARSE_STRING("map")> map;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("opt")> opt;
    field<std::optional<std::vector<int>>, BOOST_METAPARSE_STRING("optList")> opt_list;
    field<std::optional<std::unordered_map<std::string, double>>, BOOST_METAPARSE_STRING("optMap")>
        opt_map;
    field<Inner, BOOST_METAPARSE_STRING("inner")> inner;
    field<std::optional<Inner>, BOOST_METAPARSE_STRING("optInner")> opt_inner;
};

// What counts for a container is being empty, not being engaged: an optional holding an empty
// vector or map is dropped like an absent one. An engaged empty string is kept, and an engaged
// record with no members to write gives `{}`.
TEST(JsonWrite, EmptyContainersAndAbsentOptionalsAreLeftOut) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*fill)(Omissions&);
        const char* expected;
    };
    const Case cases[] = {
        {"everything empty", [](Omissions&) {}, R"({"inner":{}})"},
        {"one-element vector", [](Omissions& o) { o.list.push_back("a"); },
         R"({"inner":{},"list":["a"]})"},
        {"one-entry map", [](Omissions& o) { o.map["k"] = ""; }, R"({"inner":{},"map":{"k":""}})"},
        {"engaged empty string", [](Omissions& o) { o.opt = ""; }, R"({"inner":{},"opt":""})"},
        {"engaged empty vector", [](Omissions& o) { o.opt_list.emplace(); }, R"({"inner":{}})"},
        {"engaged empty map", [](Omissions& o) { o.opt_map.emplace(); }, R"({"inner":{}})"},
        {"engaged map",
         [](Omissions& o) {
             // Doubles go out in exponent form, hence 0.5 is expected as `5E-1`.
             o.opt_map = {{{"x", 0.5}}};
         },
         R"({"inner":{},"optMap":{"x":5E-1}})"},
        {"engaged nested record with nothing to write", [](Omissions& o) { o.opt_inner.emplace(); },
         R"({"optInner":{},"inner":{}})"},
        {"nested members",
         [](Omissions& o) {
             o.inner.v = {1, 2};
             o.inner.o = "s";
         },
         R"({"inner":{"v":[1,2],"o":"s"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each row keeps one row's members out of the next row's text.
        Omissions record;
        c.fill(record);
        EXPECT_EQ(write_text(record), c.expected);
    }
}

/// Keyless scalars at the front, between fields and at the back.
struct WithKeyless {
    // A bare member carries no key, so there is no name under which it could be written.
    bool first = false;
    field<int, BOOST_METAPARSE_STRING("a")> a;
    bool flag = false;
    int count = 0;
    field<std::string, BOOST_METAPARSE_STRING("c")> c;
    double last = 0.0;
};

struct OnlyNumbers {
    int a;
    bool b;
};

// One `field` among the members is enough to make a struct a record, even when keyless members
// surround it.
static_assert(detail::is_record<WithKeyless>());
static_assert(!detail::is_record<OnlyNumbers>(), "a struct without a field is no record");

TEST(JsonWrite, KeylessMembersAreNeverWritten) {
    WithKeyless plain;
    plain.a = 1;
    plain.c = "x";
    // Copied after `a` and `c` are set, so the two records differ in their keyless members alone.
    WithKeyless marked = plain;
    marked.first = true;
    marked.flag = true;
    marked.count = 7;
    // A value no JSON writer accepts: it must not even be looked at.
    marked.last = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(write_text(plain), R"({"c":"x","a":1})");
    // A NaN in a `field` makes the write throw, so visiting `last` would end the test with an
    // exception rather than a differing text.
    EXPECT_EQ(write_text(marked), write_text(plain));
}

struct Numbers {
    field<int, BOOST_METAPARSE_STRING("i")> i;
    field<long long, BOOST_METAPARSE_STRING("ll")> ll;
    field<unsigned long long, BOOST_METAPARSE_STRING("ull")> ull;
    field<double, BOOST_METAPARSE_STRING("d")> d;
    field<std::optional<int>, BOOST_METAPARSE_STRING("delay")> delay;
};

// Each integer sits at the edge of its type. `UINT64_MAX` would come out as -1 if it passed
// through a signed 64-bit value, and would lose its last digits if it passed through a double.
TEST(JsonWrite, NumbersKeepTheirSignAndWidth) {
    Numbers numbers;
    numbers.i = INT32_MIN;
    numbers.ll = INT64_MIN;
    numbers.ull = UINT64_MAX;
    numbers.d = 0.5;
    // Zero in an engaged optional must still be written: presence decides, not the value.
    numbers.delay = 0;
    EXPECT_EQ(write_text(numbers),
              R"({"delay":0,"d":5E-1,"ull":18446744073709551615,"ll":-9223372036854775808,)"
              R"("i":-2147483648})");
}

using SetPeerCandidates =
    MetaparseStringJsonVerifier<BOOST_METAPARSE_STRING("SetPeerCandidatesRequest")>;

// No test assigns `type`: its text is part of the type itself, so it appears even for a default
// record.
struct WithEnums {
    field<SetPeerCandidates, BOOST_METAPARSE_STRING("type")> type;
    field<RtcpMode, BOOST_METAPARSE_STRING("rtcpMode")> rtcp_mode;
    field<std::vector<StartStopMediaKind>, BOOST_METAPARSE_STRING("media")> media;
    field<std::optional<OpusProcessingMode>, BOOST_METAPARSE_STRING("mode")> mode;
};

TEST(JsonWrite, EnumerationsAndLiteralsAreWrittenAsTheirTexts) {
    WithEnums record;
    record.rtcp_mode = RtcpMode::max;
    record.media = {StartStopMediaKind::video, StartStopMediaKind::audio};
    record.mode = OpusProcessingMode::multi;
    EXPECT_EQ(write_text(record), R"({"mode":"multi","media":["video","audio"],"rtcpMode":"max",)"
                                  R"("type":"SetPeerCandidatesRequest"})");
    // The default `rtcp_mode` has a text of its own and is written, while the empty `media` and
    // the absent `mode` disappear.
    EXPECT_EQ(write_text(WithEnums{}), R"({"rtcpMode":"worst","type":"SetPeerCandidatesRequest"})");
}

// The casts make values for which the enumeration has no text. Refusal must be the same for a
// member, a vector element and an optional, and the message uses the protocol's name for the
// enumeration, which can differ from the C++ one.
TEST(JsonWrite, AnEnumerationValueWithoutTextThrowsWhereverItStands) {
    struct Case {
        const char* name;
        void (*fill)(WithEnums&);
        const char* message;
    };
    const Case cases[] = {
        {"member", [](WithEnums& r) { r.rtcp_mode = static_cast<RtcpMode>(3); },
         ": Attempting serializing invalid value of enum RtcpMode"},
        {"vector element",
         [](WithEnums& r) {
             // A valid element stands first, so the check has to reach beyond the start of the
             // vector.
             r.media = {StartStopMediaKind::audio, static_cast<StartStopMediaKind>(-1)};
         },
         ": Attempting serializing invalid value of enum StartStopMediaRequest::Media"},
        {"optional", [](WithEnums& r) { r.mode = static_cast<OpusProcessingMode>(2); },
         ": Attempting serializing invalid value of enum OpusProcessing::Mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithEnums record;
        c.fill(record);
        // `write_text` rethrows only after comparing the direct writer's exception with this one,
        // so each row covers both routes. If nothing is thrown, the helper records a failure and
        // returns an empty exception, which then fails the message check too.
        const auto e = parla_test::thrown_json_exception([&] { write_text(record); });
        EXPECT_STREQ(e.what(), c.message);
        // The context stays empty even for a vector element: no path is attached on writing, which
        // is also why the message begins with a bare colon.
        EXPECT_EQ(e.context(), "");
    }
}

struct Placement {
    field<double, BOOST_METAPARSE_STRING("x")> x;
    field<std::vector<double>, BOOST_METAPARSE_STRING("samples")> samples;
    field<std::optional<double>, BOOST_METAPARSE_STRING("gain")> gain;
};

TEST(JsonWrite, ANonFiniteDoubleThrowsWhereverItStands) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        // `std::function` rather than a function pointer, because the rows capture `nan` and
        // `inf`. They capture by reference, so both locals must be declared before the table.
        std::function<void(Placement&)> fill;
    };
    const Case cases[] = {
        {"NaN member", [&](Placement& p) { p.x = nan; }},
        {"infinite member", [&](Placement& p) { p.x = inf; }},
        {"negative infinite member", [&](Placement& p) { p.x = -inf; }},
        {"vector element",
         [&](Placement& p) {
             p.samples = {1.0, nan};
         }},
        {"optional", [&](Placement& p) { p.gain = -inf; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placement record;
        c.fill(record);
        const auto e = parla_test::thrown_json_exception([&] { write_text(record); });
        EXPECT_STREQ(e.what(), ": Attempting serializing non-finite floating point number");
    }
    // The largest and smallest finite values still go out.
    Placement extremes;
    extremes.x = std::numeric_limits<double>::max();
    // Only `x` is read back below; the subnormal and the negative zero are covered by the
    // comparison inside `write_text`.
    extremes.samples = {std::numeric_limits<double>::denorm_min(), -0.0};
    EXPECT_EQ(json_parse(write_text(extremes)).at("x").as_double(),
              std::numeric_limits<double>::max());
}

using RawJson = moveable_helper<boost::json::value>;

struct Stats {
    field<std::optional<RawJson>, BOOST_METAPARSE_STRING("hmxStats")> hmx_stats;
    field<std::unordered_map<std::string, RawJson>, BOOST_METAPARSE_STRING("metrics")> metrics;
};

// Although `write_text` takes a const record, the write empties an array held in it. Fill a new
// record for each write, as the three parts here do.
TEST(JsonWrite, PassThroughValuesAreMovedIntoTheBody) {
    Stats stats;
    stats.metrics["list"] = RawJson(boost::json::array{1, 2, 3});
    EXPECT_EQ(write_text(stats), R"({"metrics":{"list":[1,2,3]}})");
    // The array was taken over, not copied: the record now holds an empty one.
    EXPECT_EQ(boost::json::serialize(stats.metrics.at("list").get()), "[]");

    Stats scalars;
    scalars.hmx_stats = RawJson(boost::json::value("text"));
    // A null inside a map is an entry like any other and keeps its key.
    scalars.metrics["none"] = RawJson();
    EXPECT_EQ(write_text(scalars), R"({"metrics":{"none":null},"hmxStats":"text"})");
    // Only the array above is emptied by the write; a string is still in the record afterwards.
    EXPECT_EQ(boost::json::serialize(scalars.hmx_stats->get()), R"("text")");

    Stats null_held;
    // Engaged but holding null: as an optional member it is dropped with its key, unlike the null
    // map entry above.
    null_held.hmx_stats.emplace();
    EXPECT_EQ(write_text(null_held), "{}");
}

// A container on its own has no key that could be left out, so an empty one becomes a JSON null
// instead of vanishing.
TEST(JsonWrite, TopLevelContainersGiveNullWhenEmpty) {
    using Batch = std::unordered_map<std::string, Abc>;
    EXPECT_TRUE(map_converter<Batch>::serialize<noop_custom_serializer>(Batch{}).is_null());
    Batch batch;
    // `operator[]` creates the `Abc`, and its untouched `b` and `c` are written with their
    // defaults.
    batch["1600000000000"].a = 7;
    EXPECT_EQ(
        boost::json::serialize(map_converter<Batch>::serialize<noop_custom_serializer>(batch)),
        R"({"1600000000000":{"c":"","b":false,"a":7}})");
    using List = std::vector<Abc>;
    EXPECT_TRUE(array_converter<List>::serialize<noop_custom_serializer>(List{}).is_null());
    EXPECT_EQ(
        boost::json::serialize(
            value_converter<std::string>::serialize<noop_custom_serializer>(std::string("s"))),
        R"("s")");
}

// A policy in the shape of the session builders' one: secrets are written as their plain value.
struct plain_secrets {
    // Chosen by the static type of the member, one overload for each kind of secret. The JSON
    // value gets its own copy of the characters, and leading zeros survive because it stays a
    // string.
    static boost::json::value serialize(const secret<std::string>& value) {
        return boost::json::value(boost::json::string_view(value.get_secret_value()));
    }
    // Gives a JSON number, so 42 is written without quotes.
    static boost::json::value serialize(const secret<int>& value) {
        return boost::json::value(value.get_secret_value());
    }
};

struct Params {
    field<secret<int>, BOOST_METAPARSE_STRING("pinCode")> pin_code;
    field<bool, BOOST_METAPARSE_STRING("stats")> stats;
};

// Holds secrets in an optional, in a vector and, through `params`, one level down. The key
// `pinCode` occurs at both levels with different types, so a mix-up would show as a quoted or
// unquoted value.
struct Command {
    field<std::optional<secret<std::string>>, BOOST_METAPARSE_STRING("pinCode")> pin_code;
    field<Params, BOOST_METAPARSE_STRING("params")> params;
    field<std::vector<secret<std::string>>, BOOST_METAPARSE_STRING("tokens")> tokens;
    field<std::string, BOOST_METAPARSE_STRING("alias")> alias;
};

TEST(JsonWrite, APolicyConvertsSecretsAtAnyDepth) {
    Command command;
    command.pin_code = secret<std::string>("0042");
    command.params.pin_code = secret<int>(42);
    command.tokens.emplace_back("t1");
    command.alias = "0042";
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((write_text<Command, plain_secrets>(command)),
              R"({"alias":"0042","tokens":["t1"],"params":{"stats":false,"pinCode":42},)"
              R"("pinCode":"0042"})");
    // Secrets follow the usual omission rules: the absent optional and the empty vector go, while
    // the plain member inside `params` stays.
    command.pin_code.reset();
    command.tokens.clear();
    EXPECT_EQ((write_text<Command, plain_secrets>(command)),
              R"({"alias":"0042","params":{"stats":false,"pinCode":42}})");
}

// Checked while compiling; the test body does nothing at run time. A violation stops the build
// instead of failing a test.
TEST(JsonWrite, OnlyAPolicyCanWriteASecret) {
    static_assert(!detail::has_custom_serialize_v<noop_custom_serializer, secret<std::string>>);
    static_assert(!detail::has_custom_serialize_v<noop_custom_serializer, secret<int>>);
    static_assert(detail::has_custom_serialize_v<plain_secrets, secret<int>>);
    // A plain string or int is not mistaken for a secret by the policy.
    static_assert(!detail::has_custom_serialize_v<plain_secrets, std::string>);
    static_assert(!detail::has_custom_serialize_v<plain_secrets, int>);
}

}  // namespace

// Declared outside the unnamed namespace, whose using directive and declaration still make `field`
// and `write_text` visible here.
struct Scalars {
    field<std::vector<double>, BOOST_METAPARSE_STRING("doubles")> doubles;
    field<std::vector<long long>, BOOST_METAPARSE_STRING("integers")> integers;
    field<std::vector<std::string>, BOOST_METAPARSE_STRING("texts")> texts;
    field<std::unordered_map<std::string, std::string>, BOOST_METAPARSE_STRING("byText")> by_text;
};

// write_text compares the text written from the record with the printed value of the record:
// these are the pieces where the two could part, numbers and escapes above all.
TEST(JsonWrite, TheTextWrittenFromARecordIsItsPrintedValue) {
    Scalars scalars;
    // Covers both zeros, fractions without an exact binary form, and the ends of the range.
    // 12345678901234567.0 lies above 2^53, where only even integers exist, and is held as
    // 12345678901234568.
    scalars.doubles = {0.0,
                       -0.0,
                       1.0,
                       0.1,
                       1.0 / 3.0,
                       -123.456,
                       1e300,
                       1e-300,
                       12345678901234567.0,
                       std::numeric_limits<double>::max(),
                       std::numeric_limits<double>::lowest(),
                       std::numeric_limits<double>::denorm_min()};
    // `INT64_MAX` must stay at index 2, where it is read back after the write.
    scalars.integers = {0, -1, INT64_MAX, INT64_MIN};
    // Long enough to cross the writer's chunks with escapes on the way.
    std::string long_text;
    for (int i = 0; i < 40; ++i) {
        // Six characters a round, four of which need escaping. Written out they take 14, so 240
        // characters in memory become 560 in the text.
        long_text += "ab\"\\\n\x01";
    }
    scalars.texts = {"",
                     "plain",
                     "slash / and delete \x7f",
                     "quote \" backslash \\ slash /",
                     "\b\f\n\r\t\x1f\x7f",
                     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa7",
                     long_text};
    // Using the texts as keys as well puts the escaping of keys under the same comparison as that
    // of values.
    for (const std::string& text : scalars.texts) {
        scalars.by_text[text] = text;
    }
    // Doubles of every magnitude and length of digits, from a fixed seed.
    std::mt19937_64 bits(20261228);
    // Every round adds three doubles: an arbitrary bit pattern, a large whole number and a short
    // decimal.
    for (int i = 0; i < 2000; ++i) {
        double drawn = 0;
        // Draws again on infinity or NaN, since one such value would make the whole write throw.
        do {
            const std::uint64_t pattern = bits();
            // Copying the bits spreads the draws over all exponents; converting the integer by
            // value would give nothing above 2^64 and no fractions.
            std::memcpy(&drawn, &pattern, sizeof drawn);
        } while (!std::isfinite(drawn));
        scalars.doubles.push_back(drawn);
        // The shift leaves 53 bits, which a double holds exactly and which cannot turn negative in
        // the signed type.
        scalars.doubles.push_back(static_cast<double>(static_cast<std::int64_t>(bits() >> 11)));
        // At most three decimals, from 0 to 99.999: a remainder of 12345 becomes 12.345.
        scalars.doubles.push_back(static_cast<double>(bits() % 100000) / 1000.0);
    }
    const std::string written = write_text(scalars);
    EXPECT_EQ(json_parse(written).at("integers").at(2).as_int64(), INT64_MAX);

    UpdateAudioRequest batch;
    std::unordered_map<std::string, AudioPolarPosition> positions;
    for (int n = 0; n < 1000; ++n) {
        AudioPolarPosition& polar = positions["participant-" + std::to_string(n)];
        // Runs from -180 at n = 0 to about 189.63 at n = 999, giving mostly fractional values of
        // varying length.
        polar.azimuth = -180.0 + 0.37 * n;
        polar.elevation = 90.0 / (n + 1);
        polar.distance = n * 1.5;
    }
    batch.spatialPositions = std::move(positions);
    // The keys are all distinct, so a lost or repeated entry would make the parsed object smaller
    // than 1000.
    EXPECT_EQ(json_parse(write_text(batch)).at("spatialPositions").as_object().size(), 1000u);
}
