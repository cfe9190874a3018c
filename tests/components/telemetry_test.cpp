// The telemetry component against the local service: its configuration and its renewal, the
// telemetry reading of error replies, the conferences it registers, the state-dump sinks it
// hands them, and its teardown around calls in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "components/telemetry_fixture.hpp"
#include "internal/nuvik/components/json/parse.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::await;
using parla_test::holds;
using parla_test::message_of;
using parla_test::run_on;
using parla_test::start_on;
using parla_test::TelemetryFixture;

/// Long enough for a renewal due after a ttl of 1 s to have come.
constexpr auto kPastOneRenewal = 1500ms;

// The enum's name as it appears in both the diagnostic line and the exception's text. It has to be
// defined above `kConfigurations`: both are initialized at run time, in the order of their
// definitions, and the rows copy its value.
const std::string kLogLevelEnum =
    "telemetry_api::sdkConfiguration::hmxDumpAndLogsConfiguration::LogLevel";

// One reply to the configuration request and what the component makes of it. The last two fields
// have defaults, so most rows leave them out; a row that sets `status` has to write `renews`
// before it.
struct configuration_case {
    const char* name;
    std::string body;
    /// The "JSON problem at " lines, in order.
    std::vector<std::string> diagnostics;
    /// The cycle's line: "Configured telemetry: ..." or "Error configuring telemetry: ...".
    std::string outcome;
    /// Whether the next configuration is fetched (after a ttl of 1 s).
    bool renews = false;
    unsigned status = 200;
};

// Builds the full diagnostic line. The exception for the same problem carries the path and text
// without this prefix, which is why the failing rows spell out their outcome separately.
std::string problem(const std::string& path, const std::string& text) {
    return "JSON problem at " + path + ": " + text;
}

// In these rows a missing record or number is reported but read as off or 0, and the configuration
// still applies; a missing or null log level is not even reported. A wrong type or an unknown enum
// value fails the cycle. The ttl keeps its low 32 bits as a signed number, and a negative result
// becomes 0: 4294967297 is 2^32 + 1 and gives 1, while 4294967295 gives -1 and so 0. A ttl of 0
// means that no renewal follows.
const configuration_case kConfigurations[] = {
    {"OnlyTtl",
     R"({"ttl":0})",
     {problem("webrtc", "null field, expected object"),
      problem("hmx", "null field, expected object"),
      problem("device", "null field, expected object")},
     "Configured telemetry: device=0, hmx=0, webrtc=0, ttl=0"},
    {"EverythingOn",
     R"({"device":{"enabled":true},"hmx":{"enabled":true,"logLevel":"debug"},"ttl":600,)"
     R"("webrtc":{"batch":5,"enabled":true,"samplingFreqSec":2}})",
     {},
     "Configured telemetry: device=1, hmx=1 (send_logs=1, debug=1), webrtc=1 (batch=5, "
     "sampling_freq=2), ttl=600"},
    {"LogLevelReadOnlyWithHmxOn",
     R"({"device":{"enabled":false},"hmx":{"enabled":false,"logLevel":"debug"},"ttl":0,)"
     R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})",
     {},
     "Configured telemetry: device=0, hmx=0, webrtc=0, ttl=0"},
    {"HmxWithoutLogLevel",
     R"({"device":{"enabled":true},"hmx":{"enabled":true},"ttl":600,"webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})",
     {},
     "Configured telemetry: device=1, hmx=1 (send_logs=0, debug=0), webrtc=0, ttl=600"},
    {"NullLogLevel",
     R"({"device":{"enabled":false},"hmx":{"enabled":true,"logLevel":null},"ttl":0,)"
     R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})",
     {},
     "Configured telemetry: device=0, hmx=1 (send_logs=0, debug=0), webrtc=0, ttl=0"},
    {"InfoLogLevel",
     R"({"device":{"enabled":false},"hmx":{"enabled":true,"logLevel":"info"},"ttl":0,)"
     R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})",
     {},
     "Configured telemetry: device=0, hmx=1 (send_logs=1, debug=0), webrtc=0, ttl=0"},
    {"UnknownLogLevel",
     R"({"device":{"enabled":false},"hmx":{"enabled":true,"logLevel":"trace"},"ttl":1,)"
     R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})",
     {problem("hmx.logLevel", "wrong value for enum " + kLogLevelEnum)},
     "Error configuring telemetry: hmx.logLevel: wrong value for enum " + kLogLevelEnum},
    {"LogLevelNotAString",
     R"({"device":{"enabled":false},"hmx":{"enabled":true,"logLevel":0},"ttl":1,)"
     R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})",
     {problem("hmx.logLevel", "wrong field type, expected string for enum " + kLogLevelEnum)},
     "Error configuring telemetry: hmx.logLevel: wrong field type, expected string for enum " +
         kLogLevelEnum},
    {"FractionalSamplingPeriod",
     R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":1,)"
     R"("webrtc":{"batch":1,"enabled":true,"samplingFreqSec":2.5}})",
     {problem("webrtc.samplingFreqSec", "wrong field type, expected integer")},
     "Error configuring telemetry: webrtc.samplingFreqSec: wrong field type, expected integer"},
    {"StatisticsRecordWithEnabledOnly",
     R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":0,"webrtc":{"enabled":true}})",
     {problem("webrtc.samplingFreqSec", "null field, expected integer"),
      problem("webrtc.batch", "null field, expected integer")},
     "Configured telemetry: device=0, hmx=0, webrtc=1 (batch=0, sampling_freq=0), ttl=0"},
    {"StatisticsOffKeepNoBatch",
     R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":0,)"
     R"("webrtc":{"batch":7,"enabled":false,"samplingFreqSec":3}})",
     {},
     "Configured telemetry: device=0, hmx=0, webrtc=0, ttl=0"},
    {"NegativeTtl",
     R"({"device":{"enabled":true},"hmx":{"enabled":false},"ttl":-5,"webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})",
     {},
     "Configured telemetry: device=1, hmx=0, webrtc=0, ttl=0"},
    {"TtlOfOneSecond",
     R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":1,"webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})",
     {},
     "Configured telemetry: device=0, hmx=0, webrtc=0, ttl=1",
     true},
    {"TtlBeyond32BitsKeepsItsLowBits",
     R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":4294967297,)"
     R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})",
     {},
     "Configured telemetry: device=0, hmx=0, webrtc=0, ttl=1",
     true},
    {"TtlWhoseLowBitsAreNegative",
     R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":4294967295,)"
     R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})",
     {},
     "Configured telemetry: device=0, hmx=0, webrtc=0, ttl=0"},
    // Read from the last member to the first: the first error in that order is thrown.
    {"DiagnosticsInReadingOrder",
     R"({"device":{"enabled":"yes"},"hmx":{"enabled":true,"logLevel":"trace"},"ttl":"1"})",
     {problem("webrtc", "null field, expected object"),
      problem("ttl", "wrong field type, expected integer"),
      problem("hmx.logLevel", "wrong value for enum " + kLogLevelEnum),
      problem("device.enabled", "wrong field type, expected boolean")},
     "Error configuring telemetry: ttl: wrong field type, expected integer"},
    {"RecordOfTheWrongType",
     R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":1,"webrtc":[]})",
     {problem("webrtc", "wrong field type, expected object")},
     "Error configuring telemetry: webrtc: wrong field type, expected object"},
    {"NotAnObject", "[]", {}, "Error configuring telemetry: not an object"},
    {"ServerError",
     R"({"ttl":1})",
     {},
     "Error configuring telemetry: Unexpected http status code: 500",
     false,
     500},
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name for
// the parameter; without it the output would be a dump of the object's bytes.
void PrintTo(const configuration_case& row, std::ostream* out) {
    *out << row.name;
}

// The fixture already brings in the GoogleTest base class, so the parameter comes from
// WithParamInterface alone. TestWithParam would add a second copy of that base.
class TelemetryConfiguration : public TelemetryFixture,
                               public ::testing::WithParamInterface<configuration_case> {};

// Follows a single reply from the wire to its diagnostics, its outcome line and the decision about
// the next fetch.
TEST_P(TelemetryConfiguration, ReplyGivesItsLinesAndDecidesTheRenewal) {
    const configuration_case& row = GetParam();
    // The second reply serves the rows that renew: their next fetch has to complete as well, since
    // the test waits for a second cycle.
    answer_configuration(
        std::vector<local_service::reply>{json_reply(row.body, row.status), json_reply(kAllOff)});
    create();
    ASSERT_TRUE(wait_for_cycles(1));
    // Read before the renewal, which is at least a second away, so the lines can only come from
    // the row's own reply.
    EXPECT_EQ(lines_starting_with({"JSON problem at "}), row.diagnostics);
    // Fatal, because `front` on an empty vector is undefined.
    ASSERT_FALSE(cycle_lines().empty());
    EXPECT_EQ(cycle_lines().front(), row.outcome);

    if (row.renews) {
        ASSERT_TRUE(wait_for_requests_to(kConfiguration, 2));
        ASSERT_TRUE(wait_for_cycles(2));
        const auto fetched = requests_to(kConfiguration);
        ASSERT_TRUE(fetched[0].replied_at.has_value());
        // The timer starts once the reply has been applied, which is after the service sent it, so
        // the gap cannot be shorter than the ttl of 1 s. No upper limit is checked, which keeps a
        // slow machine from failing the test.
        EXPECT_GE(fetched[1].received_at - *fetched[0].replied_at, 1s);
    } else {
        // That nothing is sent can be shown only by waiting longer than a renewal would take. This
        // matters for failing rows that carry a ttl of 1, such as "UnknownLogLevel": the ttl is
        // readable there, but a failed cycle must not arm the timer.
        std::this_thread::sleep_for(kPastOneRenewal);
        EXPECT_EQ(requests_to(kConfiguration).size(), 1U);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which is why the rows are named without spaces.
INSTANTIATE_TEST_SUITE_P(Replies, TelemetryConfiguration, ::testing::ValuesIn(kConfigurations),
                         [](const auto& row) { return std::string(row.param.name); });

// Also pins the state before the first reply, when everything is off and the ttl is 0.
TEST_F(TelemetryFixture, TheFirstRequestLeavesAtOnceWithTheSessionsHeaders) {
    // Set up before `create`, which sends the request right away. With the reply held back, the
    // check of the initial configuration below cannot race with the reply being applied.
    auto hold = service_.hold_replies("GET", kConfiguration);
    create();
    // `create` has returned: the request is on its way.
    ASSERT_TRUE(wait_for_requests_to(kConfiguration, 1));
    const local_service::recorded_request first = requests_to(kConfiguration).front();
    EXPECT_EQ(first.method, "GET");
    EXPECT_TRUE(first.body.empty());
    // Gathered as a list in order of arrival, so the comparison also fails on a repeated header or
    // a swapped order, which a lookup by name would miss.
    std::vector<std::pair<std::string, std::string>> tokens;
    for (const auto& header : first.headers) {
        if (header.first == "Authorization" || header.first == "X-Token") {
            tokens.push_back(header);
        }
    }
    EXPECT_EQ(tokens, (std::vector<std::pair<std::string, std::string>>{
                          {"Authorization", authorization()}, {"X-Token", kUserToken}}));
    EXPECT_EQ(current_config().to_string(), "device=0, hmx=0, webrtc=0, ttl=0");
    // The held reply has to go out before the cycle can end, so the release comes ahead of the
    // wait.
    hold.release();
    EXPECT_TRUE(wait_for_cycles(1));
}

// Each applied reply arms the one-shot timer again; the time to live counts from then.
TEST_F(TelemetryFixture, EachAppliedReplyArmsTheNextFetchOnceAndAFailureEndsTheFetching) {
    // Device is on here so that the applied configuration differs from the initial all-off one.
    // The final check could not tell the two apart otherwise.
    const std::string one_second =
        R"({"device":{"enabled":true},"hmx":{"enabled":false},"ttl":1,"webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})";
    // Two good replies show that the one-shot timer is armed again after a renewal and not just
    // after the first fetch; the third reply ends the chain.
    answer_configuration(std::vector<local_service::reply>{
        json_reply(one_second), json_reply(one_second), json_reply("{}", 500)});
    create();
    // Two ttls of 1 s have to pass before the third cycle, so this wait gets a longer limit of its
    // own.
    ASSERT_TRUE(wait_for_cycles(3, 10s));
    EXPECT_EQ(cycle_lines(), (std::vector<std::string>{
                                 "Configured telemetry: device=1, hmx=0, webrtc=0, ttl=1",
                                 "Configured telemetry: device=1, hmx=0, webrtc=0, ttl=1",
                                 "Error configuring telemetry: Unexpected http status code: 500"}));
    // A retry after the failure would have to appear within this time.
    std::this_thread::sleep_for(kPastOneRenewal);
    const auto fetched = requests_to(kConfiguration);
    ASSERT_EQ(fetched.size(), 3U) << "no retry after the failure";
    for (std::size_t i = 1; i < fetched.size(); ++i) {
        EXPECT_GE(fetched[i].received_at - *fetched[i - 1].replied_at, 1s);
    }
    // The failed cycle leaves the configuration untouched; it does not fall back to all off.
    EXPECT_EQ(current_config().to_string(), "device=1, hmx=0, webrtc=0, ttl=1")
        << "the last applied configuration stays";
}

// A request blocked on this side counts as a failed cycle like an error reply from the service: it
// gets its error line, and no other fetch follows.
TEST_F(TelemetryFixture, ARequestRefusedByTheTokenFilterEndsTheFetching) {
    // The pair is entered before `create`, since the first request leaves at once and would
    // otherwise get past the filter. It has to equal the two tokens the component sends, or the
    // request would not be blocked.
    run_on(*queue_, [this] {
        filter_.add_filter(nuvik::secret<std::string>(authorization()),
                           nuvik::secret<std::string>(kUserToken));
    });
    create();
    ASSERT_TRUE(wait_for_cycles(1));
    EXPECT_EQ(cycle_lines(),
              std::vector<std::string>{"Error configuring telemetry: REST API returned error: "
                                       "Request blocked by invalid token filter"});
    // The request was stopped before it reached the network, so the error text above did not come
    // from the service.
    EXPECT_TRUE(requests_to(kConfiguration).empty());
}

TEST_F(TelemetryFixture, ATeardownWhileTheRequestIsInFlightIgnoresTheReplyAndWaitsForIt) {
    // The delay of 300 ms leaves time to start the teardown while the reply is outstanding. The
    // body is chosen to be noisy: when read, {"ttl":1} gives three diagnostic lines and a
    // "Configured telemetry" line.
    answer_configuration(std::vector<local_service::reply>{json_reply(R"({"ttl":1})", 200, 300ms)});
    create();
    // Without this wait the teardown could begin before the request is under way, and the case
    // meant here would not occur.
    ASSERT_TRUE(wait_for_requests_to(kConfiguration, 1));
    auto gone = start_destroying();
    ASSERT_TRUE(await(gone, 5s).resolved());
    const auto fetched = requests_to(kConfiguration);
    ASSERT_EQ(fetched.size(), 1U);
    ASSERT_TRUE(fetched[0].replied_at.has_value());
    ASSERT_TRUE(destroyed_at().has_value());
    // The component stays alive until the outstanding call has ended, so the reply still has
    // something to arrive at even though its content is ignored.
    EXPECT_GT(*destroyed_at(), *fetched[0].replied_at) << "the deletion follows the reply";
    // No outcome line and, below, no diagnostics: the late reply was not even parsed, let alone
    // applied.
    EXPECT_TRUE(cycle_lines().empty());
    EXPECT_TRUE(lines_starting_with({"JSON problem at "}).empty());
}

// The telemetry reading of error replies, over the real REST stack. The fixture has no session,
// so a refused pair is told to the notifier's handlers but blocked by nobody.
struct error_case {
    // Names the row in the failure output through SCOPED_TRACE.
    const char* name;
    unsigned status;
    std::string body;
    // Declares the enum and the field in one go. The three values stand for the exception type the
    // caller must get; for `http` the fields below stay at their defaults and are not compared.
    enum class kind { http, restapi, invalid_token } expected;
    int error_code = 0;
    std::string reason;
    std::string description;
    std::vector<std::string> warnings = {};
};

// Asks the parser itself for its error text, so the expected description follows the JSON
// library's wording and is not copied here. If the text did parse, the result "parsed" would make
// the comparison fail.
std::string parse_error_of(const std::string& text) {
    try {
        nuvik::json_parse(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "parsed";
}

// Sends one request per row through the decorating socket and hands the reply to
// `handle_response`. Three things are then compared: whether the refused-token handlers were told,
// which diagnostics were logged, and which exception came out with which fields.
TEST_F(TelemetryFixture, ErrorRepliesAsTheTelemetryReadsThem) {
    using kind = error_case::kind;
    // Used with both 500 and 401: the same body is a refused token under 401 and plays no part
    // under 500.
    const std::string refused_body =
        R"({"error":"Unauthorized","error_code":89,"error_description":"token refused",)"
        R"("status":401})";
    // The HTTP status decides first: 302 and 500 give `http` whatever the body says, the 4xx rows
    // give `restapi`, and 401 with code 89 becomes `invalid_token`. Missing members are only
    // reported, so a body without "status" and "error" can still be a refused token. A code of the
    // wrong type fails the reading as a whole: "89" as a string gives code 0, and the description
    // becomes the reading error followed by ", json: " and the body.
    const error_case cases[] = {
        {"server error", 500, refused_body, kind::http},
        {"redirect", 302, "", kind::http},
        {"refused token", 401, refused_body, kind::invalid_token, 89, "Unauthorized",
         "token refused"},
        // The body's status is read, never used.
        {"refused token, other body status", 401,
         R"({"error":"e","error_code":89,"error_description":"d","status":200})",
         kind::invalid_token, 89, "e", "d"},
        {"401 with another code", 401,
         R"({"error":"Unauthorized","error_code":90,"error_description":"d","status":401})",
         kind::restapi, 90, "Unauthorized", "d"},
        {"refused conference token is ordinary here", 403,
         R"({"error":"Forbidden","error_code":111,"error_description":"cat","status":403})",
         kind::restapi, 111, "Forbidden", "cat"},
        // The general error body is unreadable here: its members have other names.
        {"general error body",
         401,
         R"({"type":"ErrorResponse","error_code":89,"error_reason":"r","error_description":"d"})",
         kind::invalid_token,
         89,
         "",
         "d",
         {problem("status", "null field, expected integer"),
          problem("error", "null field, expected string")}},
        {"404 not JSON", 404, "Not found here", kind::restapi, 0, "",
         parse_error_of("Not found here") + ", json: Not found here"},
        {"empty object",
         401,
         "{}",
         kind::restapi,
         0,
         "",
         "",
         {problem("status", "null field, expected integer"),
          problem("error_description", "null field, expected string"),
          problem("error_code", "null field, expected integer"),
          problem("error", "null field, expected string")}},
        {"array", 400, "[]", kind::restapi, 0, "", "not an object, json: []"},
        {"code of the wrong type",
         401,
         R"({"error":"e","error_code":"89","error_description":"d","status":401})",
         kind::restapi,
         0,
         "",
         std::string("error_code: wrong field type, expected integer, json: ") +
             R"({"error":"e","error_code":"89","error_description":"d","status":401})",
         {problem("error_code", "wrong field type, expected integer")}},
        {"highest client error",
         499,
         R"({"error":"x","error_code":5,"error_description":"y"})",
         kind::restapi,
         5,
         "x",
         "y",
         {problem("status", "null field, expected integer")}},
    };
    // Registered once ahead of the loop. The record then grows from row to row, which is why
    // counts are taken before a request.
    record_refused_tokens();
    for (const error_case& row : cases) {
        SCOPED_TRACE(row.name);
        service_.add_route("GET", kConfiguration, json_reply(row.body, row.status));
        // Handlers and log keep what earlier rows produced; these two counts mark where the
        // current row begins.
        const std::size_t refused_before = refused_tokens().size();
        const std::size_t warnings_before = lines_starting_with({"JSON problem at "}).size();
        auto read = start_on(*queue_, [this] {
            // Shared because the call outlives this lambda: the continuation below captures the
            // pointer and so keeps the socket alive until the response has been handled.
            auto socket = std::make_shared<nuvik::telemetry::response_decorating_socket>(*rest_);
            nuvik::http_telemetry builder(*session_builder_);
            return socket->make_request(builder.configuration())
                .then([this, socket](nuvik::telemetry::response_decorating_socket::response&& r) {
                    // The parsed configuration is of no interest, since the rows are error
                    // replies; what counts is the exception, which leaves through the future.
                    nuvik::handle_response<nuvik::telemetry_api::sdkConfiguration>(std::move(r),
                                                                                   *notifier_);
                });
        });
        const auto ended = await(read);
        // Fatal, because rethrowing a null exception pointer further down is undefined.
        ASSERT_TRUE(ended.error);
        const bool refused_event = refused_tokens().size() > refused_before;
        EXPECT_EQ(refused_event, row.expected == kind::invalid_token);
        if (refused_event) {
            // The recorded text joins the two tokens with a space, so this shows that the handlers
            // receive the pair that was sent.
            EXPECT_EQ(refused_tokens().back(), authorization() + " " + kUserToken);
        }
        std::vector<std::string> warnings = lines_starting_with({"JSON problem at "});
        // Drops the lines of earlier rows, so that the rest can be compared as a whole, order
        // included.
        warnings.erase(warnings.begin(),
                       warnings.begin() + static_cast<std::ptrdiff_t>(warnings_before));
        EXPECT_EQ(warnings, row.warnings);
        // Handlers are tried from top to bottom, so a type has to stand before a base class of it.
        // Each handler first compares its own kind with the row's, which exposes a reply that
        // ended up as the wrong exception.
        try {
            std::rethrow_exception(ended.error);
        } catch (const nuvik::invalid_token_exception& e) {
            EXPECT_EQ(row.expected, kind::invalid_token);
            // The status comes from the reply and not from the body: one of the refused-token rows
            // says 200 in its body and still has to give 401 here.
            EXPECT_EQ(e.status(), 401);
            EXPECT_EQ(e.error_code(), row.error_code);
            EXPECT_EQ(e.reason(), row.reason);
            EXPECT_EQ(e.description(), row.description);
        } catch (const zarvo::parla::restapi_exception& e) {
            EXPECT_EQ(row.expected, kind::restapi);
            EXPECT_EQ(e.status(), static_cast<int>(row.status));
            EXPECT_EQ(e.error_code(), row.error_code);
            EXPECT_EQ(e.reason(), row.reason);
            EXPECT_EQ(e.description(), row.description);
        } catch (const zarvo::parla::http_exception& e) {
            EXPECT_EQ(row.expected, kind::http);
            EXPECT_EQ(e.status(), static_cast<int>(row.status));
        } catch (const std::exception& e) {
            // Catches the remaining exceptions here, so that an unexpected one fails its row
            // without ending the loop.
            ADD_FAILURE() << "unexpected exception: " << e.what();
        }
    }
}

// Covers the life of a registration: made before any configuration, made twice under one id,
// removed, removed again, and finally taken back by the teardown.
TEST_F(TelemetryFixture, ConferencesRegisteredBeforeTheFirstReplyGetARealSinkOnceHmxIsOn) {
    // Keeps the component unconfigured until `release`, which makes the first check of the empty
    // sink independent of timing.
    auto hold = service_.hold_replies("GET", kConfiguration);
    answer_configuration(
        R"({"device":{"enabled":false},"hmx":{"enabled":true},"ttl":0,"webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})");
    nuvik::telemetry_stats_factory* const first = make_factory();
    nuvik::telemetry_stats_factory* const second = make_factory();
    create();
    announce("conf-1", first);
    EXPECT_FALSE(wants_dump(first)) << "unconfigured: an empty sink";
    hold.release();
    ASSERT_TRUE(wait_for_cycles(1));
    // The arriving configuration reaches back to conferences that were registered earlier, so they
    // need not be announced again.
    EXPECT_TRUE(wants_dump(first));

    // A second registration of the id keeps the first entry; the new factory still has a sink.
    announce("conf-1", second);
    EXPECT_TRUE(wants_dump(second));
    // A null factory announces the end of the conference. The id is all it carries, so the entry
    // stored under that id decides whose sink goes.
    announce("conf-1", nullptr);
    EXPECT_FALSE(wants_dump(first)) << "the entry removed is the first factory's";
    EXPECT_TRUE(wants_dump(second));
    announce("conf-1", nullptr);  // no longer registered: nothing changes
    EXPECT_TRUE(wants_dump(second));

    // Its sink is taken back at the teardown all the same: left behind, it would call into the
    // deleted component.
    auto gone = start_destroying();
    ASSERT_TRUE(await(gone).resolved());
    EXPECT_FALSE(wants_dump(second));
    // The dump is sent through the factory that lost its entry but not its sink, the case that a
    // teardown walking the registered entries alone would miss.
    auto dump = engine_dump({'P', 'K'});
    auto sent =
        start_on(*queue_, [second, &dump] { return second->send_hmx_state_dump(std::move(dump)); });
    // With no sink left the factory itself fails the call with a logic error, which differs from
    // the cancellation an upload in flight gets.
    EXPECT_TRUE(holds<std::logic_error>(await(sent).error)) << "the dump reached a sink";
}

// A factory announced again under its id that goes before the teardown takes its sink, and its
// place among those the teardown takes back, with it: the teardown never reaches the deleted
// factory (which AddressSanitizer would report) and still takes back the sinks of the others.
TEST_F(TelemetryFixture, AFactoryThatWentBeforeTheTeardownIsLeftAlone) {
    answer_configuration(
        R"({"device":{"enabled":false},"hmx":{"enabled":true},"ttl":0,"webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})");
    nuvik::telemetry_stats_factory* const first = make_factory();
    nuvik::telemetry_stats_factory* const second = make_factory();
    create();
    // The configuration is in place before the announcements, so the factories get a working sink
    // at once.
    ASSERT_TRUE(wait_for_cycles(1));
    announce("conf-1", first);
    announce("conf-1", second);
    ASSERT_TRUE(wants_dump(second));
    // Removes the entry, which is the first factory's. The second factory now holds a sink without
    // being registered under an id.
    announce("conf-1", nullptr);
    // Deleted on the queue, where the component does its work, so the deletion cannot overlap with
    // it. From here on `second` points to a deleted object and must not be used.
    run_on(*queue_, [this] { factories_.pop_back(); });  // the second one goes
    // Gives the teardown another sink to take back, so the test also shows that the missing
    // factory does not cut that work short.
    announce("conf-2", first);
    ASSERT_TRUE(wants_dump(first));

    auto gone = start_destroying();
    ASSERT_TRUE(await(gone).resolved());
    EXPECT_FALSE(wants_dump(first));
}

// Goes through on, off and on again. The middle step shows that switching off empties the sinks
// but keeps the registrations, since the last step fills them again without a new announcement.
TEST_F(TelemetryFixture, EveryConfigurationGivesEachRegisteredConferenceAMatchingSink) {
    const auto hmx = [](bool on, int ttl) {
        return json_reply(std::string(R"({"device":{"enabled":false},"hmx":{"enabled":)") +
                          (on ? "true" : "false") + R"(},"ttl":)" + std::to_string(ttl) +
                          R"(,"webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})");
    };
    // The two ttls of 1 lead on to the next reply, and the closing 0 ends the renewals, so the
    // state checked last cannot change again.
    answer_configuration({hmx(true, 1), hmx(false, 1), hmx(true, 0)});
    nuvik::telemetry_stats_factory* const a = make_factory();
    nuvik::telemetry_stats_factory* const b = make_factory();
    create();
    announce("conf-a", a);
    ASSERT_TRUE(wait_for_cycles(1));
    EXPECT_TRUE(wants_dump(a));
    // This announcement and its check fall in the second between the first two cycles, while hmx
    // is still on.
    announce("conf-b", b);
    EXPECT_TRUE(wants_dump(b)) << "registered while hmx is on";
    ASSERT_TRUE(wait_for_cycles(2));
    EXPECT_FALSE(wants_dump(a));
    EXPECT_FALSE(wants_dump(b));
    ASSERT_TRUE(wait_for_cycles(3));
    EXPECT_TRUE(wants_dump(a));
    EXPECT_TRUE(wants_dump(b));
}

// A factory could outlive the component; its sink must not call into a deleted object.
TEST_F(TelemetryFixture, AFactoryStillRegisteredAtTheTeardownNoLongerWantsADump) {
    // The ttl of 0 leaves no renewal pending, so the teardown is the only thing that can change
    // the sink after the first cycle.
    answer_configuration(
        R"({"device":{"enabled":false},"hmx":{"enabled":true},"ttl":0,"webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})");
    nuvik::telemetry_stats_factory* const factory = make_factory();
    create();
    announce("conf-1", factory);
    ASSERT_TRUE(wait_for_cycles(1));
    // Makes sure there is a sink to take back; the check after the teardown would pass for nothing
    // otherwise.
    ASSERT_TRUE(wants_dump(factory));
    auto gone = start_destroying();
    ASSERT_TRUE(await(gone).resolved());
    EXPECT_FALSE(wants_dump(factory));
    announce("conf-2", factory);  // the handler went with the component
    // The factory stays without a sink, which shows that the announcement no longer reaches the
    // deleted component.
    EXPECT_FALSE(wants_dump(factory));
}

// Starts its tests in the state an upload needs: hmx on, and one factory registered as "conf-1"
// with a working sink.
class TelemetryDumps : public TelemetryFixture {
protected:
    TelemetryDumps() {
        answer_configuration(R"({"device":{"enabled":false},"hmx":{"enabled":true},"ttl":0,)"
                             R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})");
        factory_ = make_factory();
        create();
        announce("conf-1", factory_);
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(wait_for_cycles(1));
    }

    // Takes over the dump and starts the upload on the queue. The future ends with the upload, in
    // success or with its error, so a test can act while the upload is still in flight.
    std::future<parla_test::outcome<void>> send(
        std::unique_ptr<zarvo::parla::internal::hmx_state_dump> dump) {
        return start_on(*queue_,
                        [this, &dump] { return factory_->send_hmx_state_dump(std::move(dump)); });
    }

    // Does not own the factory; the fixture keeps it and hands out the pointer.
    nuvik::telemetry_stats_factory* factory_ = nullptr;
};

// Uses the system clock, not the steady one, because the result is compared with the timestamp in
// the upload's path.
std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(TelemetryDumps, TheDumpGoesUpAsItsExactBytesUnderTheConferenceThenTheUser) {
    // A prefix route, since the path ends in a timestamp that the test cannot know in advance.
    service_.add_prefix_route("PUT", kDumps, local_service::reply{});
    // Contains zero bytes and 255, so handling the dump as text that ends at the first zero, or
    // converting its encoding, would change the body and fail the comparison below.
    const std::vector<std::uint8_t> bytes = {'P', 'K', 3, 4, 0, 0, 255, 0};
    auto dump = engine_dump(bytes);
    // This reading and the one after the upload enclose the moment at which the path was built, so
    // the stamp can be checked without a fixed tolerance.
    const std::int64_t before = wall_clock_ms();
    auto sent = send(std::move(dump));
    const auto outcome = await(sent);
    const std::int64_t after = wall_clock_ms();
    ASSERT_TRUE(outcome.resolved()) << message_of(outcome.error);
    // The dump object has been freed by the time the upload ends, so ownership did move along and
    // nothing keeps the memory.
    EXPECT_EQ(zarvo::parla::internal::testing::live_objects().state_dumps, 0);

    const auto uploads = requests_to(kDumps, true);
    ASSERT_EQ(uploads.size(), 1U);
    const local_service::recorded_request& upload = uploads.front();
    EXPECT_EQ(upload.method, "PUT");
    const std::string path = std::string(kDumps) + "conf-1/users/" + kUserId + "/timestamp/";
    // `rfind` with position 0 matches at the start only, so this tests for a prefix. It is fatal
    // because `substr` below relies on it.
    ASSERT_EQ(upload.target.rfind(path, 0), 0U) << upload.target;
    // What follows the prefix is the time in milliseconds; in seconds or microseconds it would
    // fall outside the bounds checked next.
    const std::int64_t stamp = std::stoll(upload.target.substr(path.size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(upload.body, std::string(bytes.begin(), bytes.end()));
    // Kept in order of arrival and with repeats, so a second Content-Type header would be noticed
    // too.
    std::vector<std::string> names;
    for (const auto& [name, value] : upload.headers) {
        if (name == "Authorization" || name == "X-Token" || name == "Content-Type") {
            names.push_back(name + ": " + value);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Authorization: " + authorization(),
                                               std::string("X-Token: ") + kUserToken,
                                               "Content-Type: application/zip"}));
    EXPECT_TRUE(log_.contains("HMX state dump sent"));
}

// The same rule as for the configuration request, 401 with code 89, applied to an upload: the
// sender gets the exception and the refused pair is reported as well.
TEST_F(TelemetryDumps, ARefusedTokenFailsTheUploadAfterTheHandlersWereTold) {
    // Registered before the upload starts, or the event could pass unrecorded.
    record_refused_tokens();
    service_.add_prefix_route(
        "PUT", kDumps,
        json_reply(R"({"error":"Unauthorized","error_code":89,"error_description":"no",)"
                   R"("status":401})",
                   401));
    auto sent = send(engine_dump({1, 2, 3}));
    const auto outcome = await(sent);
    EXPECT_TRUE(holds<nuvik::invalid_token_exception>(outcome.error)) << message_of(outcome.error);
    EXPECT_EQ(refused_tokens(), std::vector<std::string>{authorization() + " " + kUserToken});
    EXPECT_FALSE(log_.contains("HMX state dump sent"));
}

// Through the public API conferences go before their session; here the factory stays.
TEST_F(TelemetryDumps, AnUploadInFlightAtTheTeardownFailsAndTheDeletionWaitsForItsReply) {
    // The delay keeps the upload open while the teardown begins. The reply itself is a success, so
    // the failure expected below can come only from the teardown.
    service_.add_prefix_route("PUT", kDumps, local_service::reply{200, {}, {}, 300ms});
    auto sent = send(engine_dump({9, 9}));
    // The upload must have reached the service first; a teardown begun earlier would test a dump
    // that was not sent yet.
    ASSERT_TRUE(wait_for_requests_to(kDumps, 1, true));
    auto gone = start_destroying();
    const auto outcome = await(sent);
    ASSERT_FALSE(outcome.resolved());
    EXPECT_TRUE(holds<zarvo::parla::async_operation_canceled>(outcome.error));
    // The text names the teardown as the reason, which lets a caller tell this from an error of
    // the service.
    EXPECT_EQ(message_of(outcome.error), "Operation canceled: issuer shutting down");
    ASSERT_TRUE(await(gone).resolved());
    const auto uploads = requests_to(kDumps, true);
    // `at` throws on an empty list, which fails the test, where plain indexing would be undefined.
    ASSERT_TRUE(uploads.at(0).replied_at.has_value());
    ASSERT_TRUE(destroyed_at().has_value());
    // The sender's future has failed with the cancellation, yet the object itself waits for the
    // service's reply, as it does for a configuration request in flight.
    EXPECT_GT(*destroyed_at(), *uploads[0].replied_at);
    // The reply that arrives late is a 200, and still the upload must not be logged as sent after
    // its sender was told that it failed.
    EXPECT_FALSE(log_.contains("HMX state dump sent"));
}

}  // namespace
