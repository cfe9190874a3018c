/*
 * Checks the REST traffic of a session: which requests go out, in what order and with which
 * headers, and what happens when a token pair is refused or the logout fails. Each test builds a
 * session against the local service and then looks at the requests the service recorded, at the
 * error an awaited result carries, or at both. Header checks pair `fields`, which gives the
 * values, with `position`, which gives the order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "session/session_fixture.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::await;
using parla_test::holds;
using parla_test::logout_reply;
using parla_test::message_of;
using parla_test::run_on;
using parla_test::start_on;
using secret = nuvik::secret<std::string>;

class SessionRest : public parla_test::SessionFixture {
protected:
    /// Sends a request of `builder` through the REST socket; how that ended.
    parla_test::outcome<nuvik::response> send_demo(const nuvik::http_sess& builder) {
        // The lambda holds `builder` by reference, which is sound because `await` keeps this call
        // from returning before the request has ended.
        auto ended = start_on(queue(), [this, &builder] {
            return factory().rest_socket().make_request(builder.create_demo_conference());
        });
        return await(ended);
    }
};

/// The values of the fields named `name`, in order.
std::vector<std::string> fields(const local_service::recorded_request& r, const std::string& name) {
    // Collecting every match lets a comparison with a one-element vector also catch a header sent
    // twice. Names are compared exactly, including case.
    std::vector<std::string> values;
    for (const auto& [field, value] : r.headers) {
        if (field == name) {
            values.push_back(value);
        }
    }
    return values;
}

// Gives the index of the first field called `name`, or -1 if there is none. Since -1 is less than
// any index, an order check alone would accept a missing left-hand header, so the tests compare
// `fields` first.
std::ptrdiff_t position(const local_service::recorded_request& r, const std::string& name) {
    for (std::size_t i = 0; i < r.headers.size(); ++i) {
        if (r.headers[i].first == name) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

TEST_F(SessionRest, TheLogoutCarriesAuthorizationThenTheUserToken) {
    build_session();
    const auto ended = tear_down_session();
    EXPECT_TRUE(ended.resolved()) << message_of(ended.error);
    const auto logouts = requests_to(kLogout);
    ASSERT_EQ(logouts.size(), 1U);
    const local_service::recorded_request& logout = logouts.front();
    EXPECT_EQ(logout.method, "POST");
    EXPECT_TRUE(logout.body.empty());
    EXPECT_EQ(fields(logout, "Authorization"), std::vector<std::string>{authorization()});
    EXPECT_EQ(fields(logout, "X-Token"), std::vector<std::string>{kUserToken});
    EXPECT_LT(position(logout, "Authorization"), position(logout, "X-Token"));
}

// The telemetry is created after "X-Token" was added, so its first request carries both, and
// it is the first request of the session's own.
TEST_F(SessionRest, TheTelemetryAsksForItsConfigurationRightAfterTheUpgrade) {
    build_session();
    const auto requests = service_.requests();
    // The list is read without waiting, so the configuration request must have reached the service
    // by the time the session is built. A fourth request would also fail here.
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].target, kIdentify);
    EXPECT_EQ(requests[1].target, std::string("/v2/session?Token=") + kUserToken);  // the upgrade
    const local_service::recorded_request& configuration = requests[2];
    EXPECT_EQ(configuration.method, "GET");
    EXPECT_EQ(configuration.target, kTelemetryConfiguration);
    EXPECT_TRUE(configuration.body.empty());
    EXPECT_EQ(fields(configuration, "Authorization"), std::vector<std::string>{authorization()});
    EXPECT_EQ(fields(configuration, "X-Token"), std::vector<std::string>{kUserToken});
    EXPECT_LT(position(configuration, "Authorization"), position(configuration, "X-Token"));
    EXPECT_EQ(lines_equal("Configured telemetry: device=0, hmx=0, webrtc=0, ttl=0"), 1U);

    // Ending the session adds exactly one request, the logout, so the telemetry sends nothing of
    // its own on the way out.
    destroy_session();
    const auto after = service_.requests();
    ASSERT_EQ(after.size(), 4U);
    EXPECT_EQ(after[3].target, kLogout);
}

// The reply handling fires the event for a 401 with code 89; the session blocks that pair only.
TEST_F(SessionRest, ARefusedTokenPairIsBlockedAndOtherPairsStillGoOut) {
    build_session();
    // Firing the event directly sets up the block without a refused request. The first secret is
    // the whole value of the "Authorization" header, not the bare token.
    run_on(queue(), [this] {
        notifier().fire(nuvik::invalid_token_exception(
            "Unauthorized", "token refused", secret(authorization()), secret(kUserToken)));
    });
    // The pointer refers to a builder inside the session, so it is good only while the session
    // lives.
    const auto blocked = with_session([this](nuvik::session& s) { return &s.request_builder(); });
    const auto refused_reply = send_demo(*blocked);
    ASSERT_FALSE(refused_reply.resolved());
    EXPECT_TRUE(holds<zarvo::parla::invalid_token_exception>(refused_reply.error));
    EXPECT_EQ(message_of(refused_reply.error),
              "REST API returned error: Request blocked by invalid token filter");
    // The request failed before it was sent: the service has no record of it.
    EXPECT_TRUE(requests_to("/v1/conferences/demo").empty());

    // Another user token with the same access token goes out; the service answers 404.
    auto other = run_on(queue(), [this] {
        auto builder = std::make_unique<nuvik::http_sess>(nuvik::http::with_parent_tag{},
                                                          factory().request_builder());
        builder->add_header("X-Token", "another-user-token");
        return builder;
    });
    const auto answered = send_demo(*other);
    ASSERT_TRUE(answered.resolved()) << message_of(answered.error);
    // An error status still resolves the request, so the 404 proves that it passed the filter and
    // reached the service.
    EXPECT_EQ(answered.value->status, 404);
    EXPECT_EQ(requests_to("/v1/conferences/demo").size(), 1U);
    // The opposite mix, the blocked user token with another access token, is not refused either:
    // both halves must match.
    EXPECT_FALSE(refused("Bearer another-access-token", std::string(kUserToken)));
    // The builder was made on the queue, so it is destroyed there too.
    run_on(queue(), [&other] { other.reset(); });
}

TEST_F(SessionRest, ALogoutRefusedWith89RaisesTheEventBeforeTheTeardownFails) {
    build_session();
    // Set after the build and before the teardown, so the logout is the request that gets this
    // reply.
    answer_logout(logout_reply::refused_token);
    on_internal_event<nuvik::invalid_token_exception>(
        [events = events_](const nuvik::invalid_token_exception& e) {
            events->add("refused " + e.authorization().get_secret_value() + " / " +
                        e.x_token().get_secret_value());
        });
    const auto ended = tear_down_session();
    ASSERT_FALSE(ended.resolved());
    EXPECT_TRUE(holds<nuvik::invalid_token_exception>(ended.error));
    EXPECT_EQ(message_of(ended.error), "REST API returned error: token refused");
    // Both entries go to the same log, so comparing the whole list checks the order as well: the
    // event comes first, then the failed teardown.
    EXPECT_EQ(events_->names(),
              (std::vector<std::string>{"refused " + authorization() + " / " + kUserToken,
                                        "teardown failed"}));
}

TEST_F(SessionRest, ALogoutAnswered500FailsTheTeardown) {
    build_session();
    answer_logout(logout_reply::server_error);
    const auto ended = tear_down_session();
    // A single request shows that a logout answered with 500 is not tried again.
    EXPECT_EQ(requests_to(kLogout).size(), 1U);
    ASSERT_FALSE(ended.resolved());
    EXPECT_TRUE(holds<zarvo::parla::http_exception>(ended.error));
    EXPECT_EQ(message_of(ended.error), "Unexpected http status code: 500");
}

}  // namespace
