// Hostile documents fed to the parser and to several readers: each must be read (warnings never
// fail a read) or be rejected with `zarvo::parla::json_exception`; nothing else may come out,
// and nothing may crash or hang.

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/converter_test_support.hpp"
#include "json/sample_records.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using parla_sample::read_tally;

/// Parses and reads `text` with every sample reader; returns false when the parser rejected it.
bool read_or_reject(const std::string& text, read_tally* tally = nullptr) {
    // The tally is written only after a successful read, so a caller must not use it when the
    // result is false.
    try {
        const read_tally result = parla_sample::parse_and_read_with_every_sample(text);
        if (tally != nullptr) {
            *tally = result;
        }
        return true;
    } catch (const zarvo::parla::json_exception& e) {
        // Only the parser's own context is accepted. A json_exception with any other context fails
        // the test here, although the function still returns false.
        EXPECT_EQ(e.context(), "JSON parse failed");
        return false;
    } catch (const std::exception& e) {
        // The quoted text is cut to 300 bytes because some tests pass documents of several
        // megabytes.
        ADD_FAILURE() << "unexpected exception " << e.what() << " for " << text.substr(0, 300);
    } catch (...) {
        ADD_FAILURE() << "unexpected non-standard exception for " << text.substr(0, 300);
    }
    // Reached only after an unexpected exception, with the test failure already recorded.
    return false;
}

TEST(JsonHostileInput, SamplesReadCleanlyWithTheirOwnRecord) {
    for (const char* text : parla_sample::sample_texts) {
        read_tally tally;
        ASSERT_TRUE(read_or_reject(text, &tally)) << text;
        // Parsing alone is not enough; at least one reader has to accept the sample as its record.
        EXPECT_GE(tally.delivered, 1) << text;
    }
}

TEST(JsonHostileInput, EveryTruncationIsRejectedByTheParser) {
    for (const char* sample : parla_sample::sample_texts) {
        const std::string text = sample;
        // The length stops one short of the full text. A sample must have no complete document as
        // a shorter prefix: trailing whitespace, or a bare number such as 12, would break the
        // expectation.
        for (std::size_t length = 0; length < text.size(); ++length) {
            const std::string prefix = text.substr(0, length);
            // Only a prefix that is whitespace alone could be taken for something else.
            EXPECT_FALSE(read_or_reject(prefix)) << prefix;
        }
    }
}

TEST(JsonHostileInput, ByteMutationsReadOrAreRejected) {
    // Structural characters, a backslash, a NUL, a byte invalid in UTF-8 and the starts of a
    // number and of null, each put in place of one original byte.
    const char replacements[] = {'"',  '{',  '}',    '[', ']', ',', ':',
                                 '\\', '\0', '\xff', '0', 'n', '-'};
    for (const char* sample : parla_sample::sample_texts) {
        const std::string text = sample;
        // Long samples are probed at every fifth byte to bound the work: 2000 bytes give 400
        // positions, and with 13 replacements 5200 documents instead of 26000.
        const std::size_t stride = text.size() > 1000 ? 5 : 1;
        for (std::size_t at = 0; at < text.size(); at += stride) {
            for (const char byte : replacements) {
                std::string mutated = text;
                mutated[at] = byte;
                // The result is ignored since both outcomes are allowed; read_or_reject itself
                // records a failure for anything else.
                read_or_reject(mutated);
            }
        }
    }
}

/// Calls `visit` with every value inside `value` (members and elements, at any depth), each
/// time with a way to replace that value in a copy of the whole document.
void for_each_slot(boost::json::value& value,
                   const std::function<void(boost::json::value&)>& visit) {
    // The outermost value is not visited, and a scalar has nothing to descend into. For
    // {"a":[1,2]} the visits are the array, then 1, then 2, which makes three slots.
    if (boost::json::object* object = value.if_object()) {
        for (auto& member : *object) {
            // The visit comes before the descent, so when it replaces the value, the walk
            // continues into the replacement and not into the old content.
            visit(member.value());
            for_each_slot(member.value(), visit);
        }
    } else if (boost::json::array* array = value.if_array()) {
        for (auto& element : *array) {
            visit(element);
            for_each_slot(element, visit);
        }
    }
}

std::vector<boost::json::value> substitutes() {
    // Every text here must itself pass json_parse, or building the list throws. The 25 nested
    // arrays fit the limit of 32 alone but exceed it inside eight or more containers, since 8 + 25
    // is 33.
    const std::string texts[] = {
        "null",
        "true",
        "false",
        "0",
        "-1",
        "4294967297",
        "-9223372036854775808",
        "18446744073709551615",
        "1.5",
        "-0.0",
        "1e308",
        "-1e308",
        R"("")",
        R"("ON_AIR")",
        R"("JoinConferenceResponse")",
        "\"" + std::string(100000, 'x') + "\"",
        "[]",
        "{}",
        R"([null,1,"a",{}])",
        R"({"a":null,"type":7})",
        std::string(25, '[') + std::string(25, ']'),
    };
    std::vector<boost::json::value> out;
    for (const std::string& text : texts) {
        out.push_back(nuvik::json_parse(text));
    }
    return out;
}

TEST(JsonHostileInput, EveryValueReplacedByEveryKind) {
    const std::vector<boost::json::value> kinds = substitutes();
    for (const char* sample : parla_sample::sample_texts) {
        const boost::json::value original = nuvik::json_parse(sample);
        std::size_t slots = 0;
        // The walk needs a mutable value, so the slots are counted on a copy and the original
        // stays untouched.
        boost::json::value probe = original;
        for_each_slot(probe, [&](boost::json::value&) { ++slots; });
        for (std::size_t slot = 0; slot < slots; ++slot) {
            for (const boost::json::value& kind : kinds) {
                // A fresh copy for each pair of slot and kind, so that a document differs from the
                // sample in one place only.
                boost::json::value document = original;
                std::size_t index = 0;
                for_each_slot(document, [&](boost::json::value& value) {
                    // The index goes on counting after the replacement, even through the new
                    // value's own members, so it matches the slot once and no second value is
                    // replaced.
                    if (index++ == slot) {
                        value = kind;
                    }
                });
                // Through the text as well, so the parser sees what the service would send;
                // documents nested too deep for it are rejected there.
                read_or_reject(boost::json::serialize(document));
                // Skips the parser, so documents it would reject as too deep still reach the
                // readers, and none of them may let an exception out.
                EXPECT_NO_THROW(parla_sample::read_with_every_sample(document));
            }
        }
    }
}

// Wraps the core in the given number of open and close pairs: nested(2, "[", "]", "null") is
// "[[null]]". The core adds no level as long as it is a scalar.
std::string nested(int depth, const std::string& open, const std::string& close,
                   const std::string& core) {
    std::string out;
    for (int i = 0; i < depth; ++i) {
        out += open;
    }
    out += core;
    for (int i = 0; i < depth; ++i) {
        out += close;
    }
    return out;
}

TEST(JsonHostileInput, DeepNestingStopsAtTheParsersLimit) {
    for (int depth = 1; depth <= 64; ++depth) {
        const std::string arrays = nested(depth, "[", "]", "null");
        const std::string objects = nested(depth, R"({"participants":)", "}", "null");
        const std::string in_member = R"({"type":"OfferCreated","description":)" +
                                      nested(depth, R"({"sdp":)", "}", R"("v=0")") + "}";
        // The outer object of `in_member` adds one level.
        const std::pair<std::string, int> cases[] = {
            {arrays, depth}, {objects, depth}, {in_member, depth + 1}};
        // At depth 32 the arrays and objects are still read, while in_member has 33 levels and
        // must be rejected.
        for (const auto& [text, levels] : cases) {
            EXPECT_EQ(read_or_reject(text), levels <= 32) << text;
        }
    }
    // Unbalanced openers far beyond the limit fail fast rather than recurse.
    EXPECT_FALSE(read_or_reject(std::string(1000000, '[')));
    // Unlike the brackets, this breaks the grammar at its second byte, because an object can only
    // go on with a key or a closing brace.
    EXPECT_FALSE(read_or_reject(std::string(1000000, '{')));
}

TEST(JsonHostileInput, OversizedDocumentsAreReadInFull) {
    std::string many_nulls = R"({"type":"JoinConferenceResponse","participants":[)";
    std::string many_candidates = R"({"type":"OfferCreated","candidates":[)";
    std::string many_members = R"({"type":"ParticipantUpdated","metadata":{)";
    for (int i = 0; i < 20000; ++i) {
        // The first entry takes no comma, as a leading one would make the whole document invalid.
        const std::string comma = i == 0 ? "" : ",";
        many_nulls += comma + "null";
        many_candidates += comma + R"({"mid":"0","mline_index":)" + std::to_string(i) + "}";
        many_members += comma + "\"k" + std::to_string(i) + "\":\"v\"";
    }
    const std::string huge_string =
        R"({"type":"ErrorResponse","error_code":1,"error_description":")" +
        std::string(8 * 1024 * 1024, 'd') + "\"}";
    // The closing brackets are added only here, each matching what its opening text left open.
    for (const std::string& text :
         {many_nulls + "]}", many_candidates + "]}", many_members + "}}", huge_string}) {
        read_tally tally;
        EXPECT_TRUE(read_or_reject(text, &tally));
        // Every reader must have finished with one outcome or the other, so none was skipped
        // because of the document's size.
        EXPECT_EQ(tally.delivered + tally.rejected, parla_sample::reader_count);
    }
}

TEST(JsonHostileInput, HugeAndOddNumbers) {
    // The list mixes valid JSON numbers of extreme size or precision with forms outside the
    // grammar, such as 01, .5, +1 and NaN. Either outcome is accepted, so only an unexpected
    // exception or a crash fails the test.
    const char* numbers[] = {"1e999",
                             "-1e999",
                             "1e-999",
                             "123456789012345678901234567890",
                             "-9223372036854775809",
                             "18446744073709551616",
                             "-0",
                             "0.000000000000000000000000000001",
                             "1E+2",
                             "01",
                             "1.",
                             ".5",
                             "+1",
                             "0x10",
                             "NaN",
                             "Infinity"};
    const char* members[] = {"error_code", "value", "startRecordTimestamp", "mline_index"};
    for (const char* number : numbers) {
        for (const char* member : members) {
            const std::string text =
                std::string(R"({"type":"HmxsMetricEvent",")") + member + "\":" + number + "}";
            read_or_reject(text);
            // The same number again inside an array element, so that readers of nested records
            // meet it too.
            read_or_reject(std::string(R"({"candidates":[{")") + member + "\":" + number + "}]}");
        }
    }
}

TEST(JsonHostileInput, RandomTokenSoup) {
    // Besides valid pieces there are an escaped NUL, an escaped lone surrogate and a string that
    // is never closed, which swallows the tokens after it up to the next quote.
    const char* tokens[] = {"{",
                            "}",
                            "[",
                            "]",
                            ",",
                            ":",
                            "null",
                            "true",
                            "false",
                            "0",
                            "-1",
                            "4294967297",
                            "1.5",
                            "1e999",
                            "\"type\"",
                            "\"JoinConferenceResponse\"",
                            "\"participants\"",
                            "\"status\"",
                            "\"ON_AIR\"",
                            "\"metadata\"",
                            "\"candidates\"",
                            "\"\\u0000\"",
                            "\"\\ud800\"",
                            " ",
                            "\"x"};
    // A fixed seed makes a failing round repeatable with the same standard library. The
    // distributions may map the engine's output differently in another one.
    std::mt19937 random(20240601);
    // Both bounds are inclusive, hence the last valid index and not the size.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(tokens) - 1);
    std::uniform_int_distribution<int> length(1, 80);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = length(random);
        for (int i = 0; i < count; ++i) {
            text += tokens[pick(random)];
        }
        parsed += read_or_reject(text) ? 1 : 0;
    }
    // Guards against a run in which everything is rejected and no reader is exercised. About 250
    // of the 20000 rounds draw a single token, and one such as null is already a complete
    // document.
    EXPECT_GT(parsed, 0);
}

TEST(JsonHostileInput, ReadRecordsWriteBackToTheSameRecords) {
    using namespace parla_sample;
    // Compared as values: map members may come back in another iteration order.
    const auto round_trip = [](auto record) {
        using Record = decltype(record);
        // The second writing is compared with the first and not with the sample text, so members
        // of the sample that the record does not hold have no effect.
        const std::string written = parla_test::write_text(record);
        const Record again =
            nuvik::value_converter<Record>::deserialize(nuvik::json_parse(written));
        EXPECT_EQ(nuvik::json_parse(parla_test::write_text(again)), nuvik::json_parse(written));
    };
    round_trip(nuvik::value_converter<JoinConferenceResponse>::deserialize(
        nuvik::json_parse(join_reply_text)));
    round_trip(nuvik::value_converter<ParticipantUpdated>::deserialize(
        nuvik::json_parse(participant_push_text)));
    round_trip(nuvik::value_converter<OfferCreated>::deserialize(nuvik::json_parse(offer_text)));
    round_trip(
        nuvik::value_converter<ErrorResponse>::deserialize(nuvik::json_parse(error_reply_text)));
}

}  // namespace
