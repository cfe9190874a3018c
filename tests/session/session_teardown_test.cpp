/*
 * Checks the ways a session can end: a teardown that closes the link and then logs out, a plain
 * destruction, and a constructor that throws halfway. Each test compares what the service saw
 * (close codes, logouts, messages) with what is left on the client: handlers, refused tokens, log
 * lines and the link itself. Client state is read on the queue through run_on, while teardowns are
 * started there and awaited from the test thread. Where a close must hang, the service is silenced
 * before the session connects, and dropping the connection later makes the close fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/nuvik/components/telemetry_fault_hook.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "session/session_fixture.hpp"
#include "support/push_texts.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::await;
using parla_test::handlers_of;
using parla_test::message_of;
using parla_test::run_on;
using parla_test::start_on;
using secret = nuvik::secret<std::string>;
namespace push_texts = parla_test::push_texts;

class SessionTeardown : public parla_test::SessionFixture {
protected:
    // Goes through the notifier instead of calling add_filter, so the pair is refused only if a
    // registered handler acts on the event.
    void block_the_pair(const std::string& user_token) {
        run_on(queue(), [&] {
            notifier().fire(nuvik::invalid_token_exception(
                "Unauthorized", "token refused", secret(authorization()), secret(user_token)));
        });
    }

    // Uses session_id_ purely as an identity to match handlers, so it can still be asked after the
    // session is destroyed.
    std::size_t handlers_of_session() {
        return run_on(queue(), [this] { return handlers_of(notifier(), session_id_); });
    }

    bool link_destroyed() {
        return run_on(queue(), [this] { return controls_->link_destroyed(); });
    }
};

TEST_F(SessionTeardown, TheLinkClosesWith1000ThenTheLogoutFollows) {
    build_session();
    // Shared because the route that captures it is kept by service_, beyond the scope of this
    // local; atomic because the route may run on another thread than the test.
    auto closed_before_logout = std::make_shared<std::atomic<bool>>(false);
    service_.add_route(
        "POST", kLogout, [this, closed_before_logout](const local_service::recorded_request&) {
            const auto sessions = service_.websockets();
            // Evaluated while the logout request is being answered: a logout sent before the close
            // had finished would find no code 1000 yet. The empty check has to come before back().
            closed_before_logout->store(!sessions.empty() && sessions.back().close_code == 1000);
            return local_service::reply{};
        });
    const auto ended = tear_down_session();
    EXPECT_TRUE(ended.resolved()) << message_of(ended.error);
    const auto sessions = service_.websockets();
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions.front().close_code, 1000);
    EXPECT_EQ(requests_to(kLogout).size(), 1U);
    EXPECT_TRUE(closed_before_logout->load());
}

// A service that answers no close: the close handshake fails once the connection drops.
TEST_F(SessionTeardown, AFailedCloseSendsNoLogoutFailsAndStillReleasesTheLink) {
    service_.silence_new_websockets(true);
    build_decorated_session();
    // Only starts the teardown. With the service silent it cannot finish, which leaves time to see
    // that the link is still alive before the drop makes the close fail.
    auto ended = start_tearing_down_session();
    EXPECT_FALSE(link_destroyed()) << "the close handshake is still waiting";
    service_.drop_websockets();
    const auto torn_down = await(ended, 10s);
    EXPECT_TRUE(torn_down.error) << "the close failed";
    EXPECT_TRUE(requests_to(kLogout).empty());
    EXPECT_TRUE(link_destroyed());
}

// During a long close handshake no keep-alive may start a write: at most the one already in
// flight completes.
class SessionTeardownWrites : public SessionTeardown,
                              public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(SessionTeardownWrites, NoWriteStartsOnceTheTeardownBegan) {
    const std::chrono::milliseconds period = GetParam();
    use_keep_alive_period(period);
    service_.silence_new_websockets(true);
    build_decorated_session();
    // Two completed writes prove that the keep-alive timer is running. Without them, a teardown
    // begun before the first tick would pass without testing anything.
    ASSERT_TRUE(parla_test::wait_until(
        [this] { return lines_equal("Successful websocket write") >= 2; }, 5s));
    auto ended = start_tearing_down_session();
    // Five periods, so 10, 50 and 200 ms for the three parameters: several ticks would fall due
    // while the close is still waiting.
    std::this_thread::sleep_for(period * 5);  // ticks that must not write
    service_.drop_websockets();
    const auto torn_down = await(ended, 10s);
    EXPECT_TRUE(torn_down.error) << "the close failed";

    std::size_t completions = 0;
    for (const std::string& line : lines_since_teardown()) {
        // A write in flight may end either way, so both outcomes count as a completion; rfind with
        // position 0 tests for a prefix.
        if (line == "Successful websocket write" || line.rfind("Websocket write failed", 0) == 0) {
            ++completions;
        }
        // A discarded write is a fault here too: the line would show that a tick still tried to
        // write after the teardown began.
        EXPECT_NE(line.rfind("Websocket write is already in progress", 0), 0U) << line;
    }
    EXPECT_LE(completions, 1U);
    EXPECT_TRUE(requests_to(kLogout).empty());
    EXPECT_TRUE(link_destroyed());
}

INSTANTIATE_TEST_SUITE_P(KeepAlivePeriods, SessionTeardownWrites,
                         ::testing::Values(2ms, 10ms, 40ms), [](const auto& period) {
                             // Names the cases "2ms", "10ms" and "40ms"; GoogleTest accepts only
                             // letters, digits and underscores in such names.
                             return std::to_string(period.param.count()) + "ms";
                         });

// The destructor removes the pair (Authorization, user token); with an empty user token that
// would be the access token's whole entry.
TEST_F(SessionTeardown, ASessionWithoutUserTokenLeavesTheAccessTokensBlock) {
    build_session(std::nullopt);  // an identify reply without "jwt_user_token"
    // Puts the access token's entry into the filter directly, so it does not stem from this
    // session, and destroying the session has to leave it in place.
    run_on(queue(), [this] { factory().filter().add_filter(secret(authorization()), secret()); });
    destroy_session();
    EXPECT_TRUE(refused(authorization(), std::nullopt));
    EXPECT_TRUE(refused(authorization(), std::string("any-user-token")));
}

TEST_F(SessionTeardown, NothingOfTheSessionOutlivesIt) {
    const auto period = 20ms;
    use_keep_alive_period(period);
    build_session();
    block_the_pair(kUserToken);
    ASSERT_TRUE(refused(authorization(), std::string(kUserToken)));
    EXPECT_EQ(handlers_of_session(), 1U);
    // Shows that the timer has ticked, so the silence checked after the destruction means that it
    // stopped.
    ASSERT_TRUE(wait_for_received(1));

    destroy_session();
    EXPECT_EQ(handlers_of_session(), 0U);
    EXPECT_FALSE(refused(authorization(), std::string(kUserToken)));
    // Both baselines are taken after the destruction, so only what arrives later counts against
    // the session.
    const std::size_t written = received().size();
    const std::size_t lines = log_.lines().size();
    std::this_thread::sleep_for(period * 5);  // ticks that must not come
    EXPECT_EQ(received().size(), written);
    const auto all = log_.lines();
    for (std::size_t i = lines; i < all.size(); ++i) {
        // Leaving out the first letter matches "Websocket" at the start of a line and "websocket"
        // inside one.
        EXPECT_EQ(all[i].text.find("ebsocket"), std::string::npos) << all[i].text;
    }
}

// The telemetry is created last, after the handler is registered and the first read started.
TEST_F(SessionTeardown, AConstructionThatFailsLeavesNothingReachable) {
    // Counts the handlers of the event as a whole, since a session whose constructor threw leaves
    // no identity to search by. Others may have registered already, so the number is compared with
    // its earlier value and not with zero.
    const std::size_t before = run_on(queue(), [this] {
        return notifier().get<nuvik::invalid_token_exception>().handlers().size();
    });
    nuvik::telemetry_fault_hook::arm(
        std::make_exception_ptr(std::runtime_error("telemetry refused by the test")));
    const auto built = try_create_session();
    ASSERT_FALSE(built.resolved());
    EXPECT_EQ(message_of(built.error), "telemetry refused by the test");
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(run_on(queue(),
                     [this] {
                         return notifier().get<nuvik::invalid_token_exception>().handlers().size();
                     }),
              before);

    // The link the factory opened for it is closed, which ends the read it started.
    EXPECT_TRUE(service_.wait_for_websockets(
        [](const auto& all) {
            // Requiring a single websocket also excludes a reconnection after the failure.
            return all.size() == 1 && all.front().close_code == 1000 && !all.front().open;
        },
        3s));
}

// The read that a half-built session started ends after the constructor has thrown, with a
// message or with an error; the session's guard, gone with the session, keeps either away from
// everything: no event, no line of the link's recovery, no reconnection.
TEST_F(SessionTeardown, AReadThatEndsAfterAFailedConstructionReachesNothing) {
    record<nuvik::ConferenceMessageReceived>("message");
    const struct {
        const char* name;
        bool (*end_the_read)(parla_test::link_controls&);
    } cases[] = {
        {"with a message",
         [](parla_test::link_controls& link) {
             return link.complete_pending_read(push_texts::conference_message);
         }},
        {"with an error",
         [](parla_test::link_controls& link) {
             return link.fail_pending_read(
                 std::make_exception_ptr(zarvo::parla::io_exception("read failed by the test")));
         }},
    };
    // Armed once, ahead of the loop: the construction in either case is expected to fail with this
    // error.
    nuvik::telemetry_fault_hook::arm(
        std::make_exception_ptr(std::runtime_error("telemetry refused by the test")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t upgrades_before = upgrades();
        // Takes both numbers in one task on the queue, so they describe the same moment.
        const auto counts = [this] {
            return run_on(queue(), [this] {
                return std::make_pair(controls_->reads_started(), controls_->links_destroyed());
            });
        };
        const auto before = counts();
        const auto ended_after_the_failure = std::make_shared<bool>(false);
        auto ended =
            start_on(queue(), [this, end_the_read = c.end_the_read, ended_after_the_failure] {
                return nuvik::websocket::create_async(queue(),
                                                      nuvik::url(session_address(kUserToken)), {})
                    .then([this, end_the_read,
                           ended_after_the_failure](std::unique_ptr<nuvik::websocket>&& link) {
                        // The catch block runs after the constructor has thrown and its half-built
                        // session is gone, but before this continuation returns. Ending the read
                        // here makes its result arrive with no session left to take it.
                        try {
                            build_session_over(std::move(link), kUserToken, true);
                        } catch (...) {
                            // Still in the task whose constructor threw: the real read is pending.
                            *ended_after_the_failure = end_the_read(*controls_);
                            // Rethrown so that the awaited result carries the constructor's error,
                            // which is compared below.
                            throw;
                        }
                    });
            });
        const auto built = await(ended);
        ASSERT_FALSE(built.resolved());
        EXPECT_EQ(message_of(built.error), "telemetry refused by the test");
        // Exactly one more: the constructor's own read. A read loop that had survived the message
        // would have started another.
        EXPECT_EQ(counts().first, before.first + 1);
        // True means that a read was really pending and was ended; without this check the empty
        // event list below could come from a read that was never completed.
        EXPECT_TRUE(run_on(queue(), [&] { return *ended_after_the_failure; }));

        // The link's close ends the real read and releases the link.
        EXPECT_TRUE(
            parla_test::wait_until([&] { return counts().second == before.second + 1; }, 3s));
        EXPECT_TRUE(service_.wait_for_websockets(
            [](const auto& all) { return !all.empty() && all.back().close_code == 1000; }, 3s));
        EXPECT_TRUE(run_on(queue(), [this] { return events_->names(); }).empty());
        EXPECT_EQ(log_.count_starting_with("Websocket Error!"), 0U);
        EXPECT_EQ(upgrades(), upgrades_before + 1) << "only the link the test opened";
    }
}

// A whole session at the trace level: nothing logged carries a token.
TEST_F(SessionTeardown, TheTraceLogOfASessionCarriesNoToken) {
    use_keep_alive_period(10ms);
    build_session();
    record<nuvik::ConferenceMessageReceived>("message");
    record<nuvik::InvitationReceivedEvent>("invitation");
    // Three pushes but two events: the broken invitation fails to deserialize and leaves just its
    // log line.
    for (const std::string* text : {&push_texts::invitation, &push_texts::broken_invitation,
                                    &push_texts::conference_message}) {
        service_.push_websocket_message(*text);
    }
    ASSERT_TRUE(events_->wait_for(2));
    ASSERT_TRUE(wait_for_received(3));
    destroy_session();
    ASSERT_EQ(requests_to(kLogout).size(), 1U);

    // These two counts show that the log did record writes and the failed push, so the search
    // below does not pass merely because little was logged.
    EXPECT_GE(lines_equal("Successful websocket write"), 3U);
    EXPECT_EQ(lines_equal("Websocket message deserialization error: inviter: wrong field type, "
                          "expected object"),
              1U);
    for (const auto& line : log_.lines()) {
        for (const std::string& token :
             {std::string(kUserToken), access_token_, std::string("conf-token-secret")}) {
            // Searches for a substring, so a token inside a quoted address or message is found
            // too.
            EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
        }
    }
}

}  // namespace
