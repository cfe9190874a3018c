/*
 * Checks that ids are percent-encoded into request targets and decoded again by the code that
 * reads a conference id back out of one. The encoding, decoding and id lookup are tested alone
 * first, then through full requests built by `builder_chain` with awkward ids. The last tests
 * follow an encoded id into two readers, the request filter and the handling of a refused
 * conference token. Both must see the id as the application passed it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/common/path_segment.hpp"
#include "internal/nuvik/components/io/request_filter.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/http_conference.hpp"
#include "rest/rest_test_support.hpp"

// Ids in request paths come from the application and from the service's pushes. Each must stay
// one path segment: it can neither reach another endpoint nor start a header line.

namespace {

using namespace nuvik;
using parla_test::builder_chain;

std::string encoded(const std::string& id) {
    std::string out;
    append_path_segment(out, id);
    return out;
}

TEST(HostileIds, EachIdBecomesOneEncodedSegment) {
    struct encoding_case {
        std::string id;
        std::string segment;
    };
    // Letters, digits and `-._~` stay as they are, and other bytes become `%` with two upper-case
    // hex digits. An id that is just `.` or `..` is encoded although dots are otherwise kept,
    // because URL handling treats those segments as path steps. The percent sign is encoded too:
    // `%2F` becomes `%252F`, which decodes to the text `%2F` and not to a slash.
    const std::vector<encoding_case> cases = {
        {"c1", "c1"},
        {"7c1f3a0e-5d4b-4c8e-9b2a-61f0d3e4a5b6", "7c1f3a0e-5d4b-4c8e-9b2a-61f0d3e4a5b6"},
        {"Az09-._~", "Az09-._~"},
        {"", ""},
        {"a/b", "a%2Fb"},
        {"../../users/logout", "..%2F..%2Fusers%2Flogout"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"...", "..."},
        {"a..b", "a..b"},
        {"x?y=1#z", "x%3Fy%3D1%23z"},
        {"100%", "100%25"},
        {"%2F", "%252F"},
        {"c1\r\nX-Evil: 1", "c1%0D%0AX-Evil%3A%201"},
        {std::string("a\0b", 3), "a%00b"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"\xFF", "%FF"},
        {"a+b@c:d;e", "a%2Bb%40c%3Ad%3Be"},
    };
    for (const encoding_case& c : cases) {
        SCOPED_TRACE(c.segment);
        EXPECT_EQ(encoded(c.id), c.segment);
        // Decoding must restore the id exactly, NUL bytes included, since later code compares
        // decoded ids.
        EXPECT_EQ(decode_path_segment(c.segment), std::optional<std::string>(c.id));
    }
}

TEST(HostileIds, MalformedEscapesDoNotDecode) {
    // One bad escape makes the whole segment undecodable; the readable part of `a%zz` is not
    // returned.
    for (const char* segment : {"%", "%2", "a%zz", "%G0", "%%41"}) {
        EXPECT_EQ(decode_path_segment(segment), std::nullopt) << segment;
    }
    // Decoding accepts hex digits in either case, though encoding writes upper case.
    EXPECT_EQ(decode_path_segment("%2f%2F"), std::optional<std::string>("//"));
}

TEST(HostileIds, ConferenceIdOfATarget) {
    struct target_case {
        const char* target;
        const char* conference_id;
    };
    // An id counts only when the target starts with `/v1/conferences/` and a further slash ends
    // the id. That second slash keeps `create` and `demo` from being taken for ids. A segment that
    // does not decode gives an empty result, the same as no id.
    const std::vector<target_case> cases = {
        {"/v1/conferences/c1/join", "c1"},
        {"/v1/conferences/c1/media/u2/start", "c1"},
        {"/v1/conferences/c1", ""},
        {"/v1/conferences/", ""},
        {"/v1/conferences//join", ""},
        {"/v1/conferences/create", ""},
        {"/v1/conferences/demo", ""},
        {"/v2/users/identify", ""},
        {"/x/v1/conferences/c1/join", ""},
        {"/v1/conferences", ""},
        {"/v1/conferences/a%2Fb/join", "a/b"},
        {"/v1/conferences/%2E%2E/join", ".."},
        {"/v1/conferences/a%zzb/join", ""},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(http_conf::get_conference_id(std::string_view(c.target)), c.conference_id);
    }
}

// The entry with a NUL needs its explicit length, or the string would end after `c`. The empty id
// belongs here because it must still leave the slashes around it in place.
const std::vector<std::string> hostile_ids = {
    "../../users/logout",
    "..",
    ".",
    "c1/answer/u9",
    "c1?debug=1",
    "c1#frag",
    "c1 HTTP/1.1",
    "c1\r\nX-Evil: 1",
    "%2F",
    std::string("c\0", 2),
    "",
};

/// Every call of a conference and of telemetry with `conference_id` and `user_id`.
std::vector<request> every_call(const builder_chain& b, const std::string& conference_id,
                                const std::string& user_id) {
    // Requests are moved, never copied, so no initializer list.
    std::vector<request> calls;
    // The order matters: the twelve conference calls come first and the two telemetry calls last,
    // and `TargetsKeepTheirShape` picks the ones to read an id from by index.
    calls.push_back(b.conference.join(conference_id, {}));
    calls.push_back(b.conference.answer(conference_id, user_id, {}));
    calls.push_back(b.conference.candidates(conference_id, user_id, {}));
    calls.push_back(b.conference.leave(conference_id, {}));
    calls.push_back(b.conference.error(conference_id, {}));
    calls.push_back(b.conference.send(conference_id, {}));
    calls.push_back(b.conference.start_media(conference_id, user_id, {}));
    calls.push_back(b.conference.stop_media(conference_id, user_id, {}));
    calls.push_back(b.conference.audio_processing(conference_id, user_id, {}));
    calls.push_back(b.conference.audio_update(conference_id, user_id, {}));
    calls.push_back(b.conference.invite(conference_id, {}));
    calls.push_back(b.conference.decline_invitation(conference_id, {}));
    // Telemetry takes the user id before the conference id, the reverse of the conference calls.
    calls.push_back(b.telemetry.webrtc(user_id, conference_id, {}));
    calls.push_back(b.telemetry.hmx_dump(user_id, conference_id, 1, ""));
    return calls;
}

// Counts slashes, so an empty id still counts as a segment and an unencoded slash in an id would
// raise the number.
std::size_t segments(const std::string& target) {
    return static_cast<std::size_t>(std::count(target.begin(), target.end(), '/'));
}

TEST(HostileIds, TargetsKeepTheirShape) {
    const builder_chain chain;
    const std::vector<request> usual = every_call(chain, "c1", "u1");
    for (const std::string& id : hostile_ids) {
        SCOPED_TRACE(testing::PrintToString(id));
        const std::vector<request> calls = every_call(chain, id, id);
        // The two lists are matched by index below, so they must be equally long.
        ASSERT_EQ(calls.size(), usual.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::string& target = calls[i].target;
            SCOPED_TRACE(usual[i].target);
            EXPECT_EQ(segments(target), segments(usual[i].target));
            // The length of 6 takes in the trailing NUL as one of the characters looked for.
            EXPECT_EQ(target.find_first_of(std::string("?# \r\n\0", 6)), std::string::npos);
            if (i < 12) {
                EXPECT_EQ(http_conf::get_conference_id(calls[i]), id);
            }
        }
    }
    const request telemetry = chain.telemetry.device([] {
        telemetry_api::Device report;
        report.userId = "../configuration?";
        report.timestamp = 1;
        return report;
    }());
    EXPECT_EQ(telemetry.target,
              "/v1/telemetry/metrics/device/users/..%2Fconfiguration%3F/timestamp/1");
}

TEST(HostileIds, TheFilterComparesDecodedIds) {
    const builder_chain chain;
    request_filter filter;
    // The target of the request holds the id in encoded form, so a match needs the decoded one.
    filter.add_cat_filter("c1/x", request_filter::token(std::string("cat")));
    EXPECT_TRUE(filter.filter(chain.conference.send("c1/x", {})));
    // Inserted as they are, "c1/x" would have read as conference "c1" and "c1" as "c1/x"'s.
    EXPECT_FALSE(filter.filter(chain.conference.send("c1", {})));
    filter.add_cat_filter("c1", request_filter::token(std::string("cat")));
    EXPECT_TRUE(filter.filter(chain.conference.send("c1", {})));
    // A default-constructed token is enough to remove the filter that was added with `cat`.
    filter.remove_cat_filter("c1/x", request_filter::token());
    EXPECT_FALSE(filter.filter(chain.conference.send("c1/x", {})));
}

TEST(HostileIds, ARefusedConferenceTokenNamesTheDecodedConference) {
    const builder_chain chain;
    // The headers and target of this request are moved into the reply below, because the handling
    // takes the token and the conference id from there.
    request sent = chain.conference.leave("c1/../c2", {});
    parla_test::refused_token_recorder recorder;
    try {
        handle_error_response(
            response(R"({"type":"ErrorResponse","error_code":111,"error_reason":"Forbidden",
                        "error_description":"Invalid conference token"})",
                     403, std::move(sent.headers), std::move(sent.target)),
            recorder.notifier());
        ADD_FAILURE() << "no exception";
    } catch (const nuvik::invalid_cat_exception& e) {
        EXPECT_EQ(e.conference_id(), "c1/../c2");
        EXPECT_EQ(e.conference_access_token().get_secret_value(), "cat");
    }
    // The notifier hears of the refusal once, besides the exception that is thrown.
    ASSERT_EQ(recorder.cats.size(), 1U);
    EXPECT_EQ(recorder.cats[0].conference_id(), "c1/../c2");
}

}  // namespace
