/*
 * Runs tables of JSON replies through json_parse and the value_converter of UserToken or
 * ConferenceData, then compares both the record and the exact log. A required member that is
 * missing or null still gives a record, with a default value and a warning, while a member of the
 * wrong type logs an error and ends in json_exception. Each row therefore takes either the path
 * after the read or the catch block, and both meet at the log comparison. Log lines are expected
 * in reading order, which runs from the last declared member to the first.
 */
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/components/json/parse.hpp"
#include "internal/nuvik/rest/messages/session_replies.hpp"
#include "json/log_capture.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using Lines = std::vector<std::string>;

// In the numeric user id row the missing address is read first and gives its warning, then the
// value 17 gives the error that the exception carries. The token is present, so it adds no line.
TEST(UserTokenReading, MembersMissingOrOfTheWrongType) {
    const struct {
        const char* name;
        std::string text;
        bool fails;
        // The whole what() text, made of the member path and the reason. The matching log line
        // puts "error|JSON problem at " in front of the same words.
        std::string error;
        std::string token, user_id, ws_uri;
        // Compared as a whole, so an empty list demands that the row logs nothing.
        Lines log;
    } cases[] = {
        {"all three",
         R"({"jwt_user_token":"user-token","user_id":"u1","wsUri":"wss://host/"})",
         false,
         "",
         "user-token",
         "u1",
         "wss://host/",
         {}},
        {"the user token missing",
         R"({"user_id":"u1","wsUri":"wss://host/","extra":1})",
         false,
         "",
         "",
         "u1",
         "wss://host/",
         {"warning|JSON problem at jwt_user_token: null field, expected string"}},
        {"a null address",
         R"({"jwt_user_token":"user-token","user_id":"u1","wsUri":null})",
         false,
         "",
         "user-token",
         "u1",
         "",
         {"warning|JSON problem at wsUri: null field, expected string"}},
        // Every member is read, from the last declared to the first, before the error fails.
        {"a numeric user id, the address missing",
         R"({"jwt_user_token":"user-token","user_id":17})",
         true,
         "user_id: wrong field type, expected string",
         "",
         "",
         "",
         {"warning|JSON problem at wsUri: null field, expected string",
          "error|JSON problem at user_id: wrong field type, expected string"}},
        {"a user token that is an object",
         R"({"jwt_user_token":{"value":"user-token"},"user_id":"u1","wsUri":"wss://host/"})",
         true,
         "jwt_user_token: wrong field type, expected string",
         "",
         "",
         "",
         {"error|JSON problem at jwt_user_token: wrong field type, expected string"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the try block so that the lines logged before a throw can still be read
        // after the catch.
        parla_test::log_capture capture;
        try {
            const nuvik::UserToken read =
                nuvik::value_converter<nuvik::UserToken>::deserialize(nuvik::json_parse(c.text));
            // Reached only when nothing was thrown, so a row that should fail but returns a record
            // is reported here.
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(read.jwt_user_token.get_secret_value(), c.token);
            EXPECT_EQ(read.user_id, c.user_id);
            EXPECT_EQ(read.wsUri, c.ws_uri);
        } catch (const zarvo::parla::json_exception& e) {
            // The counterpart for a row that should have been read. An exception of another type
            // is not caught here and ends the test.
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(capture.lines(), c.log);
    }
}

// Unlike the other members, the owner token may be missing or null without a warning, and both
// cases read as an empty optional. A present token must still be a string: 7 fails. Text is not
// turned into a boolean either, so "true" for isNew is an error.
TEST(ConferenceDataReading, MembersMissingNullOrOfTheWrongType) {
    // A fragment without braces or outer commas. Each row that uses it supplies the comma before
    // it and whatever closes the object after it.
    const std::string complete_tail =
        R"("conferencePincode":"1234","isNew":true,"isProtected":true)";
    const struct {
        const char* name;
        std::string text;
        bool fails;
        std::string error;
        std::string id, alias;
        bool is_new;
        std::optional<std::string> owner_token;
        Lines log;
    } cases[] = {
        {"every member",
         R"({"conferenceId":"c1","conferenceAlias":"a1",)" + complete_tail +
             R"(,"ownerToken":"cat-1","extra":[1]})",
         false,
         "",
         "c1",
         "a1",
         true,
         std::string("cat-1"),
         {}},
        {"no owner token",
         R"({"conferenceId":"c1","conferenceAlias":"a1",)" + complete_tail + "}",
         false,
         "",
         "c1",
         "a1",
         true,
         std::nullopt,
         {}},
        {"a null owner token",
         R"({"conferenceId":"c1","conferenceAlias":"a1",)" + complete_tail +
             R"(,"ownerToken":null})",
         false,
         "",
         "c1",
         "a1",
         true,
         std::nullopt,
         {}},
        // Read from the last declared member to the first.
        {"only the id",
         R"({"conferenceId":"c1"})",
         false,
         "",
         "c1",
         "",
         false,
         std::nullopt,
         {"warning|JSON problem at isProtected: null field, expected boolean",
          "warning|JSON problem at isNew: null field, expected boolean",
          "warning|JSON problem at conferencePincode: null field, expected string",
          "warning|JSON problem at conferenceAlias: null field, expected string"}},
        {"is-new as text",
         R"({"conferenceId":"c1","conferenceAlias":"a1","conferencePincode":"1234",)"
         R"("isNew":"true","isProtected":false})",
         true,
         "isNew: wrong field type, expected boolean",
         "",
         "",
         false,
         std::nullopt,
         {"error|JSON problem at isNew: wrong field type, expected boolean"}},
        {"a numeric owner token",
         R"({"conferenceId":"c1","conferenceAlias":"a1",)" + complete_tail + R"(,"ownerToken":7})",
         true,
         "ownerToken: wrong field type, expected string",
         "",
         "",
         false,
         std::nullopt,
         {"error|JSON problem at ownerToken: wrong field type, expected string"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parla_test::log_capture capture;
        try {
            const nuvik::ConferenceData read =
                nuvik::value_converter<nuvik::ConferenceData>::deserialize(
                    nuvik::json_parse(c.text));
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(read.conferenceId, c.id);
            EXPECT_EQ(read.conferenceAlias, c.alias);
            EXPECT_EQ(static_cast<bool>(read.isNew), c.is_new);
            // Fatal on purpose: the token is dereferenced below, which needs both optionals to
            // agree. A mismatch leaves the test, so later rows do not run.
            ASSERT_EQ(read.ownerToken.has_value(), c.owner_token.has_value());
            if (c.owner_token) {
                EXPECT_EQ(read.ownerToken->get_secret_value(), *c.owner_token);
            }
        } catch (const zarvo::parla::json_exception& e) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // Checked after either path, so rows that throw are held to their log as well.
        EXPECT_EQ(capture.lines(), c.log);
    }
}

}  // namespace
