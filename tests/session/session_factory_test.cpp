/*
 * Runs the session factory's create and destroy paths against a local HTTP and WebSocket service.
 * A typical test scripts the identify reply first, starts the creation on the SDK thread, waits
 * for its outcome on the test's thread, then compares three views of it: the error or success,
 * what the service recorded, and what the factory still lists. The service's records grow for a
 * whole test, so checks inside loops compare with counts taken beforehand. Access tokens are
 * changed through a refresh, which returns only once the new token has been applied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "session/session_fixture.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/session_events.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::await;
using parla_test::holds;
using parla_test::identify_reply;
using parla_test::message_of;
using parla_test::run_on;
using Names = std::vector<std::string>;

const std::string kExpiryWarning = "Access token has expired, all sessions closed";
const std::string kBlocked = "REST API returned error: Request blocked by invalid token filter";

// The body is labelled as JSON even when it is empty or is not JSON, so the rows that send such
// bodies test the handling of the status and the parser, not of the content type.
local_service::reply json_reply(unsigned status, std::string body) {
    local_service::reply answer;
    answer.status = status;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = std::move(body);
    return answer;
}

local_service::reply refused_token_reply() {
    return json_reply(401, R"({"type":"ErrorResponse","error_code":89,)"
                           R"("error_reason":"Unauthorized","error_description":"token refused"})");
}

/// The values of the fields named `name`, in order.
std::vector<std::string> fields(const local_service::recorded_request& r, const std::string& name) {
    // Repeated fields are all kept, so a header sent twice gives two values and fails a comparison
    // with a one-element list. Names are compared case-sensitively.
    std::vector<std::string> values;
    for (const auto& [field, value] : r.headers) {
        if (field == name) {
            values.push_back(value);
        }
    }
    return values;
}

class SessionFactory : public parla_test::SessionFixture {};

TEST_F(SessionFactory, IdentifyRepliesAndWhatTheyGive) {
    const std::string token = kUserToken;
    const std::string wss = "wss://localhost/";
    using check = bool (*)(const std::exception_ptr&);
    // `target` picks the branch below: a row that has one must open a session. A row without one
    // must set `error_class`, because the loop calls it without a null check.
    const struct {
        const char* name;
        local_service::reply reply;
        std::optional<std::string> target;  // the upgrade target of a session that opens
        check error_class;
        std::string error;  // checked when not empty
    } cases[] = {
        {"an address with a path", identify_reply(token, wss), "/v2/session?Token=" + token},
        {"an address without one", identify_reply(token, std::string("wss://localhost")),
         "/v2/session?Token=" + token},
        {"no user token", identify_reply(std::nullopt, wss), std::string("/v2/session?Token=")},
        // Without a scheme the address counts as "wss", but it names no host.
        {"no address", identify_reply(token, std::nullopt), std::nullopt,
         &holds<zarvo::parla::io_exception>},
        {"an https address", identify_reply(token, std::string("https://localhost/")), std::nullopt,
         &holds<zarvo::parla::io_exception>, "only the wss protocol is supported"},
        {"a numeric user id",
         json_reply(200, R"({"jwt_user_token":"t","user_id":7,"wsUri":"wss://localhost/"})"),
         std::nullopt, &holds<zarvo::parla::json_exception>,
         "user_id: wrong field type, expected string"},
        {"a 403",
         json_reply(403, R"({"type":"ErrorResponse","error_code":1,"error_reason":"Forbidden",)"
                         R"("error_description":"not for you"})"),
         std::nullopt, &holds<zarvo::parla::restapi_exception>,
         "REST API returned error: not for you"},
        {"a 500", json_reply(500, ""), std::nullopt, &holds<zarvo::parla::http_exception>,
         "Unexpected http status code: 500"},
        {"a body that is not JSON", json_reply(200, "<html></html>"), std::nullopt,
         &holds<zarvo::parla::json_exception>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_identify(c.reply);
        // Sessions opened by earlier rows log out when they are destroyed, so a failing row can
        // only require that this count stays the same, not that it is zero.
        const std::size_t logouts = requests_to(kLogout).size();
        const std::size_t websockets = service_.websockets().size();
        const auto created = try_create_session();
        EXPECT_FALSE(factory_handler_left());
        if (c.target) {
            ASSERT_TRUE(created.resolved()) << message_of(created.error);
            EXPECT_EQ(listed(), std::vector<const void*>{session_id_});
            // The creation may resolve before the service lists the WebSocket; without this wait,
            // `back()` could give the previous row's session or read an empty list.
            ASSERT_TRUE(service_.wait_for_websockets(
                [websockets](const auto& all) { return all.size() > websockets; }, 2s));
            EXPECT_EQ(service_.websockets().back().target, *c.target);
            const auto identify = requests_to(kIdentify).back();
            EXPECT_EQ(fields(identify, "Authorization"), Names{authorization()});
            EXPECT_TRUE(fields(identify, "X-Token").empty());
            // Empties `session_`, so that the next row's session is stored there with its address
            // in `session_id_`, and is again the only one listed.
            destroy_session();
            continue;
        }
        ASSERT_FALSE(created.resolved());
        EXPECT_TRUE(c.error_class(created.error)) << message_of(created.error);
        if (!c.error.empty()) {
            EXPECT_EQ(message_of(created.error), c.error);
        }
        EXPECT_TRUE(listed().empty());
        EXPECT_EQ(open_websockets(), 0U);
        EXPECT_EQ(requests_to(kLogout).size(), logouts);
    }
}

TEST_F(SessionFactory, ARefusedAccessTokenIsBlockedUntilANewOneIsApplied) {
    answer_identify(refused_token_reply());
    const auto refused = try_create_session();
    // The two refusals differ in type: this `nuvik` exception comes from the service's 401, while
    // the second attempt below gets the `zarvo::parla` one from the local filter, and the identify
    // count stays at 1.
    EXPECT_TRUE(holds<nuvik::invalid_token_exception>(refused.error)) << message_of(refused.error);
    EXPECT_FALSE(factory_handler_left());
    ASSERT_EQ(requests_to(kIdentify).size(), 1U);

    const auto blocked = try_create_session();
    EXPECT_TRUE(holds<zarvo::parla::invalid_token_exception>(blocked.error));
    EXPECT_EQ(message_of(blocked.error), kBlocked);
    EXPECT_EQ(requests_to(kIdentify).size(), 1U) << "refused before it was sent";
    EXPECT_FALSE(factory_handler_left());

    refresh_with(parla_test::token_expiring_in(7200));
    answer_identify(identify_reply(std::string(kUserToken), std::string("wss://localhost/")));
    const auto opened = try_create_session();
    EXPECT_TRUE(opened.resolved()) << message_of(opened.error);
    EXPECT_EQ(requests_to(kIdentify).size(), 2U);
    EXPECT_FALSE(factory_handler_left());
}

TEST_F(SessionFactory, ALibraryWithAnExpiredTokenSendsNoIdentification) {
    // Replaces the fixture's library, whose token had 3600 seconds left, with one whose token ran
    // out 60 seconds ago.
    create_library(parla_test::token_expiring_in(-60));
    const auto created = try_create_session();
    EXPECT_EQ(message_of(created.error), kBlocked);
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SessionFactory, DestroyingTheFirstOfTwoSessionsLeavesTheSecondListed) {
    build_session();
    const void* const first = session_id_;
    ASSERT_TRUE(try_create_session().resolved());
    // `session_id_` is written only when `session_` was empty, so it still holds the first
    // address; the second must be read from `more_sessions_`, on the SDK thread that fills it.
    const void* const second = run_on(queue(), [this] { return more_sessions_.front().get(); });
    EXPECT_EQ(listed(), (std::vector<const void*>{first, second}));
    destroy_session();
    EXPECT_EQ(listed(), std::vector<const void*>{second});
}

TEST_F(SessionFactory, AnExpiryReachesEverySessionBeforeTheWarningAndTheBlock) {
    build_session();
    ASSERT_TRUE(try_create_session().resolved());
    // The handler captures this string by value because it stays registered until the library
    // goes, which is after the test's locals have gone.
    const std::string expired = parla_test::token_expiring_in(-60);
    on_internal_event<zarvo::parla::token_expired_event>(
        [this, expired](const zarvo::parla::token_expired_event&) {
            std::string seen = "expired";
            if (log_.contains(kExpiryWarning)) {
                seen += " after the warning";
            }
            // The handler already runs on the SDK thread, so it asks the filter directly;
            // `refused` would queue the question on that same thread and wait for it.
            if (refuses("Bearer " + expired, std::nullopt)) {
                seen += " after the block";
            }
            events_->add(seen);
        });
    refresh_with(expired);
    // One plain entry per session: had the block come first, an entry would read "expired after
    // the block".
    EXPECT_EQ(events_->names(), (Names{"expired", "expired"}));
    EXPECT_EQ(lines_equal(kExpiryWarning), 1U);
    EXPECT_TRUE(refused("Bearer " + expired, std::nullopt));
}

// Applying a token lifts every block of the token before it, here the same one: kept so.
TEST_F(SessionFactory, ARefreshWithTheSameExpiredTokenTellsTheSessionsThenLiftsItsBlock) {
    build_session();
    record<zarvo::parla::token_expired_event>("expired");
    const std::string expired = parla_test::token_expiring_in(-60);
    refresh_with(expired);
    // Makes sure a block exists; otherwise the last check could pass without anything having been
    // lifted.
    ASSERT_TRUE(refused("Bearer " + expired, std::nullopt));
    refresh_with(expired);
    EXPECT_EQ(events_->names(), (Names{"expired", "expired"}));
    EXPECT_EQ(lines_equal(kExpiryWarning), 2U);
    EXPECT_FALSE(refused("Bearer " + expired, std::nullopt));
}

// The session leaves the list when its destruction begins, so an expiry during its teardown
// never reaches a session that may be deleted by then.
TEST_F(SessionFactory, ASessionBeingDestroyedIsNotListedAndToldOfNoExpiry) {
    build_session();
    record<zarvo::parla::token_expired_event>("expired");
    // The delayed logout reply keeps the teardown unfinished for about 500 ms, and the refresh
    // below has to fall within that time.
    answer_logout(parla_test::logout_reply::ok, 500ms);
    auto ended = start_destroying_session();
    ASSERT_TRUE(parla_test::wait_until([this] { return !requests_to(kLogout).empty(); }))
        << "the teardown is logging out";
    EXPECT_TRUE(listed().empty());
    refresh_with(parla_test::token_expiring_in(-60));
    // The warning proves that the expiry was handled, so the empty event list means the session
    // was not told, rather than that nothing happened.
    EXPECT_EQ(lines_equal(kExpiryWarning), 1U);
    EXPECT_TRUE(events_->names().empty());
    // `session_` was moved out when the destruction started, so the fixture's destructor would not
    // wait for it; this line does.
    EXPECT_TRUE(await(ended).resolved());
}

// Continuations that the guard let through before the factory's teardown began still run; they
// must build nothing that would outlive the factory.
TEST_F(SessionFactory, DestroyingTheLibraryWhileASessionOpensBuildsNone) {
    const struct {
        const char* name;
        bool delay_upgrade;  // otherwise the identify reply
    } cases[] = {{"the upgrade delayed", true}, {"the identify reply delayed", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row destroys the library, so the second needs a new one.
        if (!library_) {
            create_library(parla_test::token_expiring_in(3600));
        }
        local_service::reply identify =
            identify_reply(std::string(kUserToken), std::string("wss://localhost/"));
        if (c.delay_upgrade) {
            service_.delay_websocket_upgrades(300ms);
        } else {
            identify.delay = 300ms;
        }
        answer_identify(identify);
        const std::size_t upgrades_before = upgrades();
        const std::size_t identifications = requests_to(kIdentify).size();
        auto ended = start_creating_session();
        // Waits until the delayed request has reached the service, so that the destruction starts
        // while its reply is outstanding. The first row leaves one identification behind, so the
        // second row waits for the count to pass 1.
        ASSERT_TRUE(parla_test::wait_until([&] {
            return c.delay_upgrade ? upgrades() > upgrades_before
                                   : requests_to(kIdentify).size() > identifications;
        }));
        // From here until `create_library` runs again, `impl_` points at a destroyed object: the
        // checks below use only the service and the fixture's own members, never `queue()` or
        // `factory()`.
        parla_test::destroy_within(std::move(library_));
        const auto created = await(ended, 1s);
        EXPECT_EQ(message_of(created.error), "Operation canceled: issuer shutting down");
        EXPECT_EQ(session_, nullptr);
        if (c.delay_upgrade) {
            // The late upgrade must first appear and then close. Without this wait, the count of
            // open links below could be zero merely because the service had not answered the
            // upgrade yet.
            EXPECT_TRUE(service_.wait_for_websockets(
                [](const auto& all) { return !all.empty() && !all.back().open; }, 3s))
                << "the link that came too late is closed";
        }
        EXPECT_EQ(open_websockets(), 0U);
    }
}

}  // namespace
