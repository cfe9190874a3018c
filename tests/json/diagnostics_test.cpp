/*
 * Builds trees of diagnostic scopes by hand and checks how the recorded problems are ordered,
 * given paths, logged and thrown; the last tests check that parser failures surface as the same
 * exception type. The inner braces matter: a scope leaves its record with its parent when it
 * closes, so the root is inspected only after the child scopes have ended. The root then either
 * lists its messages through formatted_messages or logs them and throws through handle_messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/components/json/parse.hpp"
#include "json/converter_test_support.hpp"
#include "json/log_capture.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using nuvik::json::diagnostic_level;
using nuvik::json::diagnostic_scope;
using nuvik::json::formatted_message;
using nuvik::json::verifying_diagnostic_scope;
using parla_test::describe;
using parla_test::thrown_json_exception;
using testing::ElementsAre;

TEST(JsonDiagnostics, PathsJoinKeysWithDotsAndIndicesDirectly) {
    verifying_diagnostic_scope root;
    {
        // Each child is a local declared after the scope it hangs from, so it is destroyed, and
        // its record handed over, before that parent closes.
        auto participants = diagnostic_scope::member(root, "participants");
        {
            auto element = diagnostic_scope::element(participants, 2);
            element.add_warning("element");
            auto type = diagnostic_scope::member(element, "participantType");
            type.add_error("member of element");
        }
        {
            // An index on an index adds brackets without a dot, giving participants[0][1]. This
            // element closes after element 2 and is listed after it, so the order is that of
            // closing and not of the index.
            auto element = diagnostic_scope::element(participants, 0);
            auto inner = diagnostic_scope::element(element, 1);
            inner.add_warning("nested array");
        }
    }
    {
        auto metadata = diagnostic_scope::member(root, "metadata");
        // The key of a map entry is joined like a member name, giving metadata.someKey.
        auto key = diagnostic_scope::member(metadata, "someKey");
        key.add_warning("map entry");
    }
    {
        auto code = diagnostic_scope::member(root, "error_code");
        code.add_error("top member");
    }
    // Added last yet expected first, because a scope's own messages precede those of its children.
    // The root's path is empty, which leaves nothing before the colon in "W : root".
    root.add_warning("root");

    EXPECT_THAT(describe(root.formatted_messages()),
                ElementsAre("W : root", "W participants[2]: element",
                            "E participants[2].participantType: member of element",
                            "W participants[0][1]: nested array", "W metadata.someKey: map entry",
                            "E error_code: top member"));
}

TEST(JsonDiagnostics, ReportsDepthFirstOwnMessagesBeforeChildrenInClosingOrder) {
    verifying_diagnostic_scope root;
    {
        auto a = diagnostic_scope::member(root, "a");
        {
            auto b = diagnostic_scope::member(a, "b");
            b.add_warning("b1");
        }
        a.add_error("a1");  // added after b closed, still reported before it
        {
            auto c = diagnostic_scope::member(a, "c");
            c.add_warning("c1");
            c.add_warning("c2");
        }
    }
    {
        auto d = diagnostic_scope::member(root, "d");
        d.add_warning("d1");
    }
    // Here c1 and c2 keep the order in which they were added, while b precedes c and a precedes d
    // because they closed earlier.
    EXPECT_THAT(describe(root.formatted_messages()),
                ElementsAre("E a: a1", "W a.b: b1", "W a.c: c1", "W a.c: c2", "W d: d1"));
}

TEST(JsonDiagnostics, ScopesThatRecordNothingDisappear) {
    verifying_diagnostic_scope root;
    {
        auto quiet = diagnostic_scope::member(root, "quiet");
        // Neither scope records a message, so closing them leaves no child behind and the root
        // still counts as empty.
        auto quieter = diagnostic_scope::element(quiet, 0);
    }
    EXPECT_TRUE(root.empty());
    {
        auto outer = diagnostic_scope::member(root, "outer");
        // The outer scope has no message of its own; it stays in the tree only because inner,
        // destroyed first, left a record in it.
        auto inner = diagnostic_scope::member(outer, "inner");
        inner.add_warning("w");
    }
    ASSERT_EQ(root.children().size(), 1u);
    EXPECT_STREQ(root.children()[0].key(), "outer");
    // A recorded child has no parent pointer any more, so a finished tree can be walked downwards
    // only.
    EXPECT_EQ(root.children()[0].parent(), nullptr);
    ASSERT_EQ(root.children()[0].children().size(), 1u);
    EXPECT_EQ(root.children()[0].children()[0].messages()[0].text, std::string("w"));
}

TEST(JsonDiagnostics, HandleMessagesLogsEveryProblemAndThrowsTheFirstError) {
    parla_test::log_capture log;
    verifying_diagnostic_scope root;
    {
        auto description = diagnostic_scope::member(root, "error_description");
        description.add_warning("null field, expected string");
    }
    {
        auto code = diagnostic_scope::member(root, "error_code");
        code.add_error("wrong field type, expected integer");
    }
    {
        auto type = diagnostic_scope::member(root, "type");
        type.add_error("invalid field, expected string with value ErrorResponse");
    }
    // The first error decides the exception: the warning recorded before it is passed over, and
    // the later error on type appears only in the log.
    const auto e = thrown_json_exception([&] { root.handle_messages(); });
    EXPECT_STREQ(e.what(), "error_code: wrong field type, expected integer");
    EXPECT_EQ(e.context(), "error_code");
    EXPECT_EQ(e.message(), "wrong field type, expected integer");
    EXPECT_THAT(
        log.lines(),
        ElementsAre(
            "warning|JSON problem at error_description: null field, expected string",
            "error|JSON problem at error_code: wrong field type, expected integer",
            "error|JSON problem at type: invalid field, expected string with value ErrorResponse"));
}

// Every problem is logged from the diagnostics source at one fixed line, errors and warnings
// alike.
TEST(JsonDiagnostics, ProblemsAreLoggedFromOneSourceLine) {
    // In this spdlog pattern %s is the source file name, %# the source line, %l the level and %v
    // the text. The expected line number has to follow whenever the logging call in
    // diagnostics.cpp moves.
    parla_test::log_capture log("%s:%#|%l|%v");
    verifying_diagnostic_scope root;
    root.add_warning("w");
    root.add_error("e");
    EXPECT_THROW(root.handle_messages(), zarvo::parla::json_exception);
    EXPECT_THAT(log.lines(), ElementsAre("diagnostics.cpp:74|warning|JSON problem at : w",
                                         "diagnostics.cpp:74|error|JSON problem at : e"));
}

TEST(JsonDiagnostics, WarningsAloneAreLoggedWithoutThrowing) {
    parla_test::log_capture log;
    verifying_diagnostic_scope root;
    root.add_warning("null field, expected object");
    EXPECT_NO_THROW(root.handle_messages());
    EXPECT_THAT(log.lines(), ElementsAre("warning|JSON problem at : null field, expected object"));
}

TEST(JsonDiagnostics, AnErrorOnTheRootIsThrownWithAnEmptyContext) {
    verifying_diagnostic_scope root;
    root.add_error("wrong field type, expected object");
    const auto e = thrown_json_exception([&] { root.handle_messages(); });
    // The separator is kept when the context is empty, so the text starts with the colon.
    EXPECT_STREQ(e.what(), ": wrong field type, expected object");
    EXPECT_EQ(e.context(), "");
}

TEST(JsonDiagnostics, ThrowJsonExceptionHasAnEmptyContext) {
    const auto e = thrown_json_exception([] {
        nuvik::throw_json_exception("Attempting serializing invalid value of enum RtcpMode");
    });
    EXPECT_STREQ(e.what(), ": Attempting serializing invalid value of enum RtcpMode");
    EXPECT_EQ(e.message(), "Attempting serializing invalid value of enum RtcpMode");
}

// Returns balanced empty arrays, so nested_arrays(2) is "[[]]". The depth must not be negative, as
// it becomes an unsigned string length.
std::string nested_arrays(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonParse, FailuresBecomeJsonExceptionsWithTheParsersDescription) {
    // Both deep entries reach 33 levels, one as 33 arrays and one as an object around 32 arrays.
    // Among the others are trailing commas, a comment, text after the document and \xff, a byte
    // that never occurs in UTF-8.
    const std::string rejected[] = {
        "",         "{",           R"({"a":1)",        R"({"a":})",
        "[1,]",     R"({"a":1,})", "/* comment */ {}", "{} trailing",
        "\"\xff\"", "nul",         nested_arrays(33),  R"({"a":)" + nested_arrays(32) + "}",
    };
    for (const std::string& text : rejected) {
        SCOPED_TRACE(text);
        const auto e = thrown_json_exception([&] { nuvik::json_parse(text); });
        EXPECT_EQ(e.context(), "JSON parse failed");
        EXPECT_FALSE(e.message().empty());
        EXPECT_EQ(std::string(e.what()), "JSON parse failed: " + e.message());
    }
}

TEST(JsonParse, AcceptsAnyKindUpToThirtyTwoLevels) {
    EXPECT_TRUE(nuvik::json_parse(nested_arrays(32)).is_array());
    // The object counts as a level as well, so 1 + 31 gives 32, the deepest nesting accepted.
    EXPECT_TRUE(nuvik::json_parse(R"({"a":)" + nested_arrays(31) + "}").is_object());
    EXPECT_EQ(nuvik::json_parse(" 7 ").as_int64(), 7);
    EXPECT_TRUE(nuvik::json_parse("null").is_null());
    EXPECT_EQ(nuvik::json_parse(R"("t\u00e9")").as_string(), "t\xc3\xa9");
}

TEST(JsonParse, DescribesTheProblemWithoutTheParsersSourceLocation) {
    EXPECT_STREQ(thrown_json_exception([] { nuvik::json_parse(nested_arrays(40)); }).what(),
                 "JSON parse failed: too deep");
}

}  // namespace
