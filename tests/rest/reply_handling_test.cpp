/*
 * Checks how a reply's status and body turn into a record, an exception or a notification about a
 * refused token. Most of the work goes through `run`, which catches what the handling throws and
 * returns it as an `outcome` along with the recorder that was listening. `class_of` names the
 * exact exception class, so a refusal cannot pass for its base class. Statuses outside 2xx meet
 * the same error handling whether the caller wanted a record or only the status. A refused token
 * is both sent to the notifier and thrown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/messages/conference_replies.hpp"
#include "json/log_capture.hpp"
#include "rest/rest_test_support.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace nuvik;
using parla_test::refused_token_recorder;

const char* const join_target = "/v1/conferences/c1/join";
// Holds the tokens for both kinds of refusal with distinct values, so a test can tell which header
// an event took its token from.
const header_list all_tokens{{"Authorization", "Bearer A"},
                             {"X-Token", "T"},
                             {"X-conf-access-token", "CAT"},
                             {"Content-Type", "application/json"}};

// Reason and description go in unescaped, so they must not contain quotes or backslashes.
// `error_body(89)` gives
// `{"type":"ErrorResponse","error_code":89,"error_reason":"R","error_description":"D"}`.
std::string error_body(int code, const char* reason = "R", const char* description = "D") {
    return std::string(R"({"type":"ErrorResponse","error_code":)") + std::to_string(code) +
           R"(,"error_reason":")" + reason + R"(","error_description":")" + description + "\"}";
}

// Defaults to a join call with all tokens, so a test names only what differs. The status comes
// first here, but second in `response`.
response reply(int status, std::string body, std::string target = join_target,
               header_list headers = all_tokens) {
    return response(std::move(body), status, std::move(headers), std::move(target));
}

/// What a handling ended with, and what it told the notifier.
struct outcome {
    std::string type;  // the exception's class
    std::string what;
    // Stays at -1 when nothing was thrown or the exception was caught only as a `std::exception`,
    // as with `json_exception`.
    int status = -1;
    int error_code = -1;
    std::string reason;
    std::string description;
    // Held by pointer, so the recorder stays at one address while the outcome is returned, and its
    // events can be read after `run` has ended.
    std::shared_ptr<refused_token_recorder> notifier = std::make_shared<refused_token_recorder>();
};

std::string class_of(const std::exception& e) {
    // On a reference to a polymorphic object `typeid` gives the class that was thrown. The
    // comparisons are exact, so a derived class does not match its base.
    const std::type_info& type = typeid(e);
    if (type == typeid(nuvik::invalid_token_exception))
        return "nuvik::invalid_token_exception";
    if (type == typeid(nuvik::invalid_cat_exception))
        return "nuvik::invalid_cat_exception";
    if (type == typeid(zarvo::parla::restapi_exception))
        return "restapi_exception";
    if (type == typeid(zarvo::parla::http_exception))
        return "http_exception";
    if (type == typeid(zarvo::parla::json_exception))
        return "json_exception";
    if (type == typeid(std::invalid_argument))
        return "std::invalid_argument";
    // An unlisted class gives an implementation-defined name, which shows up in the failure
    // message of the test.
    return type.name();
}

// Runs `handling` against a fresh recorder and turns its end into plain values. The first catch
// clause that fits wins, so the ones that read more detail stand first. Both refusal classes land
// in the `restapi_exception` clause and keep their error code, while `json_exception` falls to the
// last clause with only its text.
outcome run(const std::function<void(internal_notifier&)>& handling) {
    outcome out;
    try {
        handling(out.notifier->notifier());
        // Reached only when nothing was thrown.
        out.type = "none";
    } catch (const zarvo::parla::restapi_exception& e) {
        out.type = class_of(e);
        out.what = e.what();
        out.status = e.status();
        out.error_code = e.error_code();
        out.reason = e.reason();
        out.description = e.description();
    } catch (const zarvo::parla::http_exception& e) {
        out.type = class_of(e);
        out.what = e.what();
        out.status = e.status();
    } catch (const std::exception& e) {
        out.type = class_of(e);
        out.what = e.what();
    }
    return out;
}

outcome handle_error(response r) {
    return run([&](internal_notifier& notifier) { handle_error_response(r, notifier); });
}

TEST(ReplyHandling, ErrorMapping) {
    // An `error_code` of 0 marks a body that could not be read; `description` then holds the
    // problem followed by the raw body. `events` is the number of notifications expected.
    struct mapping_case {
        const char* name;
        int status;
        std::string body;
        std::string target;
        const char* type;
        int error_code;  // -1 for http_exception
        std::string description;
        std::size_t events;
    };
    // Has the code of a refused token but no `type`, so the body counts as unreadable and no
    // refusal is reported.
    const std::string not_error_response = R"({"error_code":89,"error_reason":"R"})";
    // The error body matters only from 400 to 499: 399 and 500 end in a plain `http_exception`
    // even with a valid one. A refusal needs the right pair, 401 with 89 or 403 with 111. The
    // second also needs a conference id in the target, so 111 on `/v1/conferences/create`, or on
    // `/v1/conferences/c1` with no slash after the id, stays a `restapi_exception`.
    const std::vector<mapping_case> cases = {
        {"500 with an error body", 500, error_body(89), join_target, "http_exception", -1, "", 0},
        {"302", 302, "", join_target, "http_exception", -1, "", 0},
        {"399", 399, error_body(89), join_target, "http_exception", -1, "", 0},
        {"status 0", 0, "", join_target, "http_exception", -1, "", 0},
        {"negative", -401, error_body(89), join_target, "http_exception", -1, "", 0},
        {"2xx given to the error handling", 200, "", join_target, "http_exception", -1, "", 0},
        {"401 89", 401, error_body(89), join_target, "nuvik::invalid_token_exception", 89, "D", 1},
        {"401 89 on a target of no conference", 401, error_body(89), "/v2/users/identify",
         "nuvik::invalid_token_exception", 89, "D", 1},
        {"401 90", 401, error_body(90), join_target, "restapi_exception", 90, "D", 0},
        {"403 111 on a conference call", 403, error_body(111), join_target,
         "nuvik::invalid_cat_exception", 111, "D", 1},
        {"403 111 on conference creation", 403, error_body(111), "/v1/conferences/create",
         "restapi_exception", 111, "D", 0},
        {"403 111 without a further slash", 403, error_body(111), "/v1/conferences/c1",
         "restapi_exception", 111, "D", 0},
        {"403 89", 403, error_body(89), join_target, "restapi_exception", 89, "D", 0},
        {"401 111", 401, error_body(111), join_target, "restapi_exception", 111, "D", 0},
        {"404", 404, error_body(7, "R", "no such conference"), join_target, "restapi_exception", 7,
         "no such conference", 0},
        {"499", 499, error_body(1), join_target, "restapi_exception", 1, "D", 0},
        {"400 not JSON", 400, "oops", join_target, "restapi_exception", 0,
         "JSON parse failed: syntax error, json: oops", 0},
        {"400 empty", 400, "", join_target, "restapi_exception", 0,
         "JSON parse failed: incomplete JSON, json: ", 0},
        {"404 array", 404, "[1]", join_target, "restapi_exception", 0, "not an object, json: [1]",
         0},
        {"401 without the ErrorResponse type", 401, not_error_response, join_target,
         "restapi_exception", 0,
         "type: invalid field, expected string with value ErrorResponse, json: " +
             not_error_response,
         0},
        {"403 with a wrongly typed code", 403,
         R"({"type":"ErrorResponse","error_code":"111","error_reason":"R","error_description":"D"})",
         join_target, "restapi_exception", 0,
         R"(error_code: wrong field type, expected integer, json: {"type":"ErrorResponse","error_code":"111","error_reason":"R","error_description":"D"})",
         0},
    };
    parla_test::log_capture quiet;
    for (const mapping_case& c : cases) {
        SCOPED_TRACE(c.name);
        const outcome out = handle_error(reply(c.status, c.body, c.target));
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.notifier->events(), c.events);
        // A plain `http_exception` brings no code, reason or description, so only its text is left
        // to check.
        if (c.error_code < 0) {
            EXPECT_EQ(out.what, "Unexpected http status code: " + std::to_string(c.status));
            continue;
        }
        EXPECT_EQ(out.error_code, c.error_code);
        // An unreadable body leaves the reason empty.
        EXPECT_EQ(out.reason, c.error_code == 0 ? "" : "R");
        EXPECT_EQ(out.description, c.description);
        // The text is built from the description alone; for the 404 case it reads "REST API
        // returned error: no such conference".
        EXPECT_EQ(out.what, "REST API returned error: " + c.description);
    }
}

TEST(ReplyHandling, RefusedTokenEventCarriesTheRequestsTokens) {
    const outcome out = handle_error(reply(401, error_body(89)));
    const auto events = out.notifier->tokens;
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].authorization().get_secret_value(), "Bearer A");
    EXPECT_EQ(events[0].x_token().get_secret_value(), "T");
    EXPECT_EQ(events[0].status(), 401);
    EXPECT_EQ(events[0].error_code(), 89);
    EXPECT_EQ(events[0].reason(), "R");
    EXPECT_EQ(events[0].description(), "D");
}

TEST(ReplyHandling, TokensAreTakenFromTheHeaderWalk) {
    struct walk_case {
        const char* name;
        header_list headers;
        const char* authorization;
        const char* x_token;
    };
    // Each matching header overwrites the value before it until both tokens are present, and then
    // the walk ends. With `T`, `A1`, `A2` both are there at `A1`, so `A2` is not seen; with `A1`,
    // `A2`, `T` the second has already replaced the first. A token that is not found stays empty,
    // and the event is sent all the same.
    const std::vector<walk_case> cases = {
        {"no X-Token", {{"Authorization", "Bearer A"}}, "Bearer A", ""},
        {"no header", {}, "", ""},
        {"names are case-sensitive", {{"authorization", "a"}, {"x-token", "t"}}, "", ""},
        {"the walk stops once both are there",
         {{"X-Token", "T"}, {"Authorization", "A1"}, {"Authorization", "A2"}},
         "A1",
         "T"},
        {"a later value replaces an earlier one until both are there",
         {{"Authorization", "A1"}, {"Authorization", "A2"}, {"X-Token", "T"}},
         "A2",
         "T"},
    };
    for (const walk_case& c : cases) {
        SCOPED_TRACE(c.name);
        const outcome out = handle_error(reply(401, error_body(89), join_target, c.headers));
        const auto events = out.notifier->tokens;
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].authorization().get_secret_value(), c.authorization);
        EXPECT_EQ(events[0].x_token().get_secret_value(), c.x_token);
    }
}

TEST(ReplyHandling, RefusedConferenceTokenEventNamesTheConference) {
    // This target holds a conference id and a user id, and the event must name `c1`, not `u2`.
    const outcome out =
        handle_error(reply(403, error_body(111), "/v1/conferences/c1/media/u2/start"));
    const auto events = out.notifier->cats;
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].conference_id(), "c1");
    EXPECT_EQ(events[0].conference_access_token().get_secret_value(), "CAT");
    EXPECT_EQ(events[0].status(), 403);
    EXPECT_EQ(events[0].error_code(), 111);

    // A missing conference token header does not hold the event back; the event then carries an
    // empty token.
    const outcome without_token =
        handle_error(reply(403, error_body(111), join_target, {{"Authorization", "Bearer A"}}));
    const auto bare = without_token.notifier->cats;
    ASSERT_EQ(bare.size(), 1U);
    EXPECT_EQ(bare[0].conference_access_token().get_secret_value(), "");
}

TEST(ReplyHandling, RecordReplies) {
    parla_test::log_capture quiet;
    // Drops the record and keeps how the handling ended; a record's content is checked at the end
    // of the test.
    const auto read = [](int status, const char* body) {
        return run([&](internal_notifier& notifier) {
            handle_response<ReserveSlotResponse>(reply(status, body), notifier);
        });
    };
    EXPECT_EQ(read(200, R"({"type":"ReserveSlotResponse","pinCode":"1234"})").type, "none");
    EXPECT_EQ(read(201, R"({"type":"ReserveSlotResponse"})").type, "none");

    // A 204 counts as success, but its empty body is still parsed and that fails.
    // `handle_status_response` accepts the same reply, as `StatusOnlyReplies` shows.
    const outcome empty = read(204, "");
    EXPECT_EQ(empty.type, "json_exception");
    EXPECT_THAT(empty.what, testing::StartsWith("JSON parse failed"));

    const outcome array = read(200, "[]");
    EXPECT_EQ(array.type, "std::invalid_argument");
    EXPECT_EQ(array.what, "not an object");

    // A wrong record in a 2xx reply throws `json_exception` with the bare text, whereas an
    // unreadable error body becomes a `restapi_exception` with the JSON appended.
    const outcome wrong = read(200, R"({"type":"JoinConferenceResponse"})");
    EXPECT_EQ(wrong.type, "json_exception");
    EXPECT_EQ(wrong.what, "type: invalid field, expected string with value ReserveSlotResponse");

    // The status is judged first, so a readable record under 500 is not returned.
    EXPECT_EQ(read(500, R"({"type":"ReserveSlotResponse"})").type, "http_exception");
    const outcome refused = read(401, error_body(89).c_str());
    EXPECT_EQ(refused.type, "nuvik::invalid_token_exception");
    EXPECT_EQ(refused.notifier->events(), 1U);

    refused_token_recorder recorder;
    // Called directly, because `run` has no way to hand the record back.
    const ReserveSlotResponse slot = handle_response<ReserveSlotResponse>(
        reply(200, R"({"type":"ReserveSlotResponse","pinCode":"1234"})"), recorder.notifier());
    EXPECT_EQ(slot.pinCode, std::optional<std::string>("1234"));
}

TEST(ReplyHandling, StatusOnlyReplies) {
    const auto check = [](int status, const char* body) {
        return run([&](internal_notifier& notifier) {
                   handle_status_response(reply(status, body), notifier);
               })
            .type;
    };
    // From 200 to 299 the body is not looked at, so text that is not JSON passes. 199 and 300 are
    // the nearest statuses that fail.
    EXPECT_EQ(check(200, "not json at all"), "none");
    EXPECT_EQ(check(204, ""), "none");
    EXPECT_EQ(check(299, "[]"), "none");
    EXPECT_EQ(check(300, ""), "http_exception");
    EXPECT_EQ(check(199, ""), "http_exception");
    EXPECT_EQ(check(401, error_body(89).c_str()), "nuvik::invalid_token_exception");
    EXPECT_EQ(check(409, error_body(3).c_str()), "restapi_exception");
}

TEST(ReplyHandling, RefusedTokensAreBothEventsAndRestErrors) {
    // Callers that catch the public classes see the refusals as what they are.
    const outcome out = handle_error(reply(401, error_body(89)));
    const auto events = out.notifier->tokens;
    ASSERT_EQ(events.size(), 1U);
    const zarvo::parla::restapi_exception& as_rest = events[0];
    EXPECT_STREQ(as_rest.what(), "REST API returned error: D");
    // The cast gives null unless the event also derives from the public token exception, so
    // catching either public class works.
    EXPECT_NE(dynamic_cast<const zarvo::parla::invalid_token_exception*>(&as_rest), nullptr);
}

TEST(ReplyHandling, AHandlerThatThrowsStopsNeitherTheOthersNorTheThrow) {
    parla_test::notifier_under_test under_test;
    internal_notifier& notifier = under_test.notifier();
    std::vector<std::string> calls;
    auto first = notifier.add_handler<nuvik::invalid_token_exception>(
        [&](const nuvik::invalid_token_exception&) {
            // Recorded before the throw, so the list shows that this handler ran.
            calls.push_back("first");
            throw std::runtime_error("handler failed");
        });
    auto second = notifier.add_handler<nuvik::invalid_token_exception>(
        [&](const nuvik::invalid_token_exception& e) {
            calls.push_back("second " + e.x_token().get_secret_value());
        });
    // The expected class is the refusal: the handler's `std::runtime_error` must neither replace
    // it nor reach the caller.
    EXPECT_THROW(handle_error_response(reply(401, error_body(89)), notifier),
                 nuvik::invalid_token_exception);
    // Handlers run in the order they were added, and the second still receives the full exception,
    // token included.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second T"}));
}

}  // namespace
