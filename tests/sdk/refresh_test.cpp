#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/async/timer.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/session_factory.hpp"
#include "json/log_capture.hpp"
#include "sdk/sdk_test_support.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/sdk.hpp"

namespace {

using parla_test::current_thread_name;
using parla_test::message_of;
using parla_test::run_on;
using token_ptr = std::unique_ptr<zarvo::parla::refresh_token>;

/// What the session factory would see of one refresh: every outcome in arrival order, as
/// "value <token>" or "error <text>", and on which thread; used on the SDK thread only.
struct refresh_record {
    std::vector<std::string> outcomes;
    std::vector<std::string> threads;
};

// The refresh hand-off as the session factory calls it, with a callback of the test's own.
class RefreshHandOff : public ::testing::Test {
protected:
    /// Calls a hand-off over `callback` on the SDK thread, as the factory does, and attaches
    /// the continuations at once after the call has returned. Returns whether an outcome was
    /// already there when the call returned: the continuations then run as they are attached,
    /// still inside this task.
    bool request(refresh_record& record, parla_test::refresh_inbox::callback_type callback) {
        return run_on(impl_.queue(), [&] {
            zarvo::parla::sdk_impl::refresh_task task =
                impl_.make_refresh_task(std::move(callback));
            nuvik::async_result<std::string> refreshed;
            try {
                refreshed = task();
            } catch (const std::exception& e) {
                record.outcomes.push_back(std::string("thrown ") + e.what());
                return false;
            }
            const std::size_t before = record.outcomes.size();
            std::move(refreshed)
                .then([&record](std::string&& token) {
                    record.outcomes.push_back("value " + token);
                    record.threads.push_back(current_thread_name());
                })
                .on_error([&record](std::exception_ptr&& error) {
                    record.outcomes.push_back("error " + message_of(error));
                    record.threads.push_back(current_thread_name());
                });
            return record.outcomes.size() != before;
        });
    }

    /// A refresh answered through the inbox: the `refresh_token` the application received.
    token_ptr ask(refresh_record& record) {
        request(record, inbox_.callback());
        return inbox_.take();
    }

    /// The outcomes so far, once every task posted before has run.
    std::vector<std::string> outcomes(const refresh_record& record) {
        return run_on(impl_.queue(), [&record] { return record.outcomes; });
    }

    parla_test::refresh_inbox inbox_;
    std::unique_ptr<zarvo::parla::sdk> library_ = zarvo::parla::sdk::create(
        parla_test::token_expiring_in(3600), parla_test::ignoring_refreshes());
    zarvo::parla::sdk_impl& impl_ = parla_test::impl_of(*library_);
};

TEST_F(RefreshHandOff, AnAnswerInsideTheCallbackArrivesAfterTheCallHasReturned) {
    refresh_record record;
    bool called_on_sdk_thread = false;
    const bool delivered_in_call = request(record, [&](token_ptr answer) {
        called_on_sdk_thread = current_thread_name() == "nuviksdk";
        (*answer)("new token");
    });
    EXPECT_TRUE(called_on_sdk_thread);
    EXPECT_FALSE(delivered_in_call);
    EXPECT_EQ(outcomes(record), std::vector<std::string>{"value new token"});
}

TEST_F(RefreshHandOff, OnlyTheFirstAnswerCountsAndDroppingAnAnsweredOnePostsNothing) {
    refresh_record record;
    token_ptr answer = ask(record);
    ASSERT_NE(answer, nullptr);
    (*answer)("first");
    (*answer)("second");
    answer.reset();
    EXPECT_EQ(outcomes(record), std::vector<std::string>{"value first"});
}

TEST_F(RefreshHandOff, AnAnswerFromAnotherThreadIsDeliveredOnTheSdkThread) {
    refresh_record record;
    std::thread application([answer = ask(record)] { (*answer)(""); });
    application.join();
    EXPECT_EQ(outcomes(record), std::vector<std::string>{"value "}) << "an empty token too";
    EXPECT_EQ(run_on(impl_.queue(), [&record] { return record.threads; }),
              std::vector<std::string>{"nuviksdk"});
}

TEST_F(RefreshHandOff, DroppingTheRefreshTokenUnansweredFailsTheRefresh) {
    refresh_record record;
    std::thread application([answer = ask(record)]() mutable { answer.reset(); });
    application.join();
    EXPECT_EQ(outcomes(record), std::vector<std::string>{
                                    "error Operation canceled: Refresh token callback not called"});
}

TEST_F(RefreshHandOff, ANewRefreshFailsTheOneStillPending) {
    refresh_record first;
    refresh_record second;
    token_ptr first_answer = ask(first);
    token_ptr second_answer = ask(second);
    EXPECT_EQ(outcomes(first), std::vector<std::string>{"error New refresh requested"});

    (*first_answer)("late");
    first_answer.reset();
    (*second_answer)("current");
    EXPECT_EQ(outcomes(first), std::vector<std::string>{"error New refresh requested"});
    EXPECT_EQ(outcomes(second), std::vector<std::string>{"value current"});
}

TEST_F(RefreshHandOff, ACallbackThatThrowsFailsThatRefresh) {
    refresh_record record;
    request(record, [](token_ptr) { throw std::runtime_error("no token service"); });
    EXPECT_EQ(outcomes(record), std::vector<std::string>{"error no token service"});
}

TEST_F(RefreshHandOff, ARefreshAskedForDuringTheShutdownFailsWithoutCallingTheApplication) {
    impl_.drop_helper()->invalidate();
    refresh_record record;
    bool called = false;
    request(record, [&called](token_ptr) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(outcomes(record),
              std::vector<std::string>{"error Operation canceled: issuer shutting down"});
}

TEST_F(RefreshHandOff, AnsweringOrDroppingAfterTheDestructionDoesNothing) {
    refresh_record answered_late;
    refresh_record dropped_late;
    token_ptr late_answer = ask(answered_late);
    token_ptr late_drop = ask(dropped_late);
    parla_test::destroy_within(std::move(library_));
    std::thread application([&] {
        (*late_answer)("too late");
        late_answer.reset();
        late_drop.reset();
    });
    application.join();
    // The records were last touched by the SDK thread, now joined.
    EXPECT_EQ(answered_late.outcomes, std::vector<std::string>{"error New refresh requested"});
    EXPECT_EQ(dropped_late.outcomes,
              std::vector<std::string>{"error Operation canceled: issuer shutting down"});
}

// The session factory asking for tokens through the library object's own hand-off, whose
// callback is the application's.
class TokenRefresh : public ::testing::Test {
protected:
    void create_library(const std::string& token) {
        library_ = zarvo::parla::sdk::create(token, inbox_.callback());
        impl_ = &parla_test::impl_of(*library_);
    }

    void refresh() {
        run_on(impl_->queue(), [this] { impl_->session_factory()->refresh_access_token(); });
    }

    /// Asks for a new token and answers with `token` at once.
    void apply(const std::string& token) {
        refresh();
        token_ptr request = inbox_.take();
        ASSERT_NE(request, nullptr);
        (*request)(std::string(token));
        ASSERT_EQ(current_token(), token);
    }

    /// The last line that applying a token logged.
    std::string last_applied_line() {
        std::string last;
        for (const std::string& line : log_.lines()) {
            if (line.rfind("info|Handling new access token, ", 0) == 0) {
                last = line;
            }
        }
        return last;
    }

    std::string current_token() {
        return run_on(impl_->queue(), [this] {
            return impl_->session_factory()->access_token().token().get_secret_value();
        });
    }

    /// The warnings logged so far, but for the media factory's: the test binary has no
    /// noise-reduction plug-in beside it.
    std::vector<std::string> warnings() {
        std::vector<std::string> lines;
        for (const std::string& line : log_.lines()) {
            if (line.rfind("warning|", 0) == 0 &&
                line.rfind("warning|Could not find DNR library (", 0) != 0) {
                lines.push_back(line.substr(8));
            }
        }
        return lines;
    }

    // Made before, destroyed after the library object; at the info level, which tells whether
    // an applied token has an expiry.
    parla_test::log_capture log_{"%l|%v", zarvo::parla::log_level::info};
    parla_test::refresh_inbox inbox_;
    std::unique_ptr<zarvo::parla::sdk> library_;
    zarvo::parla::sdk_impl* impl_ = nullptr;
};

TEST_F(TokenRefresh, AnAnsweredTokenReplacesTheCurrentOne) {
    create_library(parla_test::token_expiring_in(3600));
    refresh();
    const std::string renewed = parla_test::token_expiring_in(7200);
    (*inbox_.take())(std::string(renewed));
    EXPECT_EQ(current_token(), renewed);
    const comm::TimePoint expiry = run_on(
        impl_->queue(), [this] { return impl_->session_factory()->access_token().expiry(); });
    EXPECT_GT(expiry, comm::TimePoint::Now() + std::chrono::seconds(7000));
}

/// A token that expires at the first whole second at least `at_least` from now, and that
/// second: between `at_least` and a second more from now.
struct short_lived_token {
    std::string token;
    std::chrono::system_clock::time_point expiry;
};

short_lived_token token_expiring_soon(std::chrono::milliseconds at_least) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    const system_clock::time_point expiry =
        std::chrono::time_point_cast<seconds>(system_clock::now() + at_least) + seconds(1);
    const long long exp = std::chrono::duration_cast<seconds>(expiry.time_since_epoch()).count();
    return {parla_test::make_token(R"({"iss":"parla-tests","exp":)" + std::to_string(exp) + "}"),
            expiry};
}

/// Whether the REST stack refuses, without sending it, a request carrying "Authorization" with
/// `authorization`; on the SDK thread.
bool refused(nuvik::session_factory& factory, const std::string& authorization) {
    nuvik::request probe("/v2/users/identify", nuvik::request::req_method::POST);
    probe.add_header("Authorization", authorization);
    return factory.filter().filter(probe);
}

TEST_F(TokenRefresh, AnAppliedTokenIsSentAsAuthorizationAndLiftsTheBlockOfThePreviousOne) {
    const std::string expired = parla_test::token_expiring_in(-60);
    create_library(expired);
    run_on(impl_->queue(), [&] {
        nuvik::session_factory& factory = *impl_->session_factory();
        EXPECT_EQ(factory.request_builder().find_header("Authorization"), "Bearer " + expired);
        EXPECT_TRUE(refused(factory, "Bearer " + expired)) << "an expired token is blocked";
    });
    refresh();
    const std::string renewed = parla_test::token_expiring_in(3600);
    (*inbox_.take())(std::string(renewed));
    EXPECT_EQ(current_token(), renewed);
    run_on(impl_->queue(), [&] {
        nuvik::session_factory& factory = *impl_->session_factory();
        EXPECT_EQ(factory.request_builder().find_header("Authorization"), "Bearer " + renewed);
        EXPECT_FALSE(refused(factory, "Bearer " + renewed));
        EXPECT_FALSE(refused(factory, "Bearer " + expired)) << "the old block is lifted";
    });
}

// A token with less than a second left: asked for again at one half and at three quarters of
// its lifetime (the second request replaces the first), then expired and blocked.
TEST_F(TokenRefresh, TheTokensLifetimeAsksTwiceForANewOneThenBlocksIt) {
    // Early in a second, so that the token expiring at the next but one whole second has
    // between half a second and a second left.
    while (std::chrono::system_clock::now().time_since_epoch() % std::chrono::seconds(1) >
           std::chrono::milliseconds(500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string short_lived = parla_test::token_expiring_in(1);
    create_library(short_lived);
    token_ptr at_half = inbox_.take();
    ASSERT_NE(at_half, nullptr) << "asked at one half";
    token_ptr at_three_quarters = inbox_.take();
    ASSERT_NE(at_three_quarters, nullptr) << "asked at three quarters";
    const std::vector<std::string> expected = {"Access token refresh failed: New refresh requested",
                                               "Access token has expired, all sessions closed"};
    EXPECT_TRUE(parla_test::wait_until([&] { return warnings() == expected; },
                                       std::chrono::milliseconds(3000)))
        << (warnings().empty() ? "" : warnings().back());
    EXPECT_TRUE(run_on(impl_->queue(), [&] {
        return refused(*impl_->session_factory(), "Bearer " + short_lived);
    }));
}

// A refreshed token is counted down from its own expiry: asked for again no earlier than at
// one half of what was left when it came, and at three quarters (the second request replaces
// the first), then expired and blocked.
TEST_F(TokenRefresh, ARefreshedTokenArmsTheThreeTimersForItsOwnLifetime) {
    using std::chrono::system_clock;
    constexpr auto rounding = std::chrono::milliseconds(2);  // the delays' whole milliseconds
    create_library(parla_test::token_expiring_in(3600));
    refresh();
    token_ptr request = inbox_.take();
    ASSERT_NE(request, nullptr);
    const short_lived_token renewed = token_expiring_soon(std::chrono::milliseconds(300));
    const system_clock::time_point answered_at = system_clock::now();
    (*request)(std::string(renewed.token));
    const system_clock::duration left = renewed.expiry - answered_at;

    token_ptr at_half = inbox_.take();
    ASSERT_NE(at_half, nullptr) << "asked at one half";
    EXPECT_GE(system_clock::now() - answered_at, left / 2 - rounding);
    token_ptr at_three_quarters = inbox_.take();
    ASSERT_NE(at_three_quarters, nullptr) << "asked at three quarters";
    EXPECT_GE(system_clock::now() - answered_at, left * 3 / 4 - rounding);

    const std::vector<std::string> expected = {"Access token refresh failed: New refresh requested",
                                               "Access token has expired, all sessions closed"};
    EXPECT_TRUE(parla_test::wait_until([&] { return warnings() == expected; },
                                       std::chrono::milliseconds(3000)))
        << (warnings().empty() ? "" : warnings().back());
    EXPECT_GE(system_clock::now(), renewed.expiry - rounding);
    EXPECT_TRUE(run_on(impl_->queue(), [&] {
        return refused(*impl_->session_factory(), "Bearer " + renewed.token);
    }));
    EXPECT_EQ(inbox_.waiting(), 0U);
}

// Applying a token disarms the timers of the one before, also when it arms none of its own: a
// short-lived token replaced at once asks for nothing and never expires. A token without "exp"
// is never refreshed or expired.
TEST_F(TokenRefresh, ATokenAppliedOverAShortLivedOneLeavesNoneOfItsTimers) {
    const struct {
        const char* name;
        std::string token;
        const char* line;
        bool expires;
    } cases[] = {
        {"a longer-lived token", parla_test::token_expiring_in(3600),
         "info|Handling new access token, has expiration", true},
        {"a token without expiry", parla_test::make_token(R"({"iss":"parla-tests"})"),
         "info|Handling new access token, no expiration", false},
    };
    create_library(parla_test::token_expiring_in(3600));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const short_lived_token brief = token_expiring_soon(std::chrono::milliseconds(200));
        apply(brief.token);
        EXPECT_EQ(last_applied_line(), "info|Handling new access token, has expiration");
        apply(c.token);
        EXPECT_EQ(last_applied_line(), c.line);

        // Past the short-lived token's expiry, once the timers due by then would have run.
        std::this_thread::sleep_until(brief.expiry + std::chrono::milliseconds(50));
        run_on(impl_->queue(), [] {});
        EXPECT_EQ(inbox_.waiting(), 0U) << "no refresh was asked for";
        EXPECT_TRUE(warnings().empty()) << warnings().back();
        EXPECT_EQ(current_token(), c.token);
        run_on(impl_->queue(), [&] {
            nuvik::session_factory& factory = *impl_->session_factory();
            EXPECT_EQ(factory.access_token().expiry().IsSet(), c.expires);
            EXPECT_FALSE(refused(factory, "Bearer " + c.token));
            EXPECT_FALSE(refused(factory, "Bearer " + brief.token));
        });
    }
}

TEST_F(TokenRefresh, AnAnswerThatIsNoTokenKeepsThePreviousOne) {
    const std::string original = parla_test::token_expiring_in(3600);
    create_library(original);
    refresh();
    (*inbox_.take())("no-dots-at-all");
    EXPECT_EQ(current_token(), original);
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              "Access token refresh failed: Ill-formed JWT: no '.' separator"});
}

// The application's callback runs inside a timer action of the SDK queue; what it throws must
// end that refresh, not the queue's run loop.
TEST_F(TokenRefresh, AThrowingCallbackInATimerActionOnlyFailsThatRefresh) {
    library_ = zarvo::parla::sdk::create(parla_test::token_expiring_in(3600),
                                         [](token_ptr) { throw std::runtime_error("no backend"); });
    impl_ = &parla_test::impl_of(*library_);
    std::optional<comm::Timer> refresh_timer;
    run_on(impl_->queue(), [&] {
        refresh_timer.emplace(impl_->queue(),
                              [this] { impl_->session_factory()->refresh_access_token(); });
        refresh_timer->Reschedule(std::chrono::milliseconds(1));
    });
    EXPECT_TRUE(parla_test::wait_until([this] { return !warnings().empty(); }));
    run_on(impl_->queue(), [&] { refresh_timer.reset(); });  // the queue still runs tasks
    EXPECT_EQ(warnings(), std::vector<std::string>{"Access token refresh failed: no backend"});
}

// A refresh left unanswered holds the session factory's teardown guard; the destruction must
// still return, and the late answer must do nothing.
TEST_F(TokenRefresh, DestroyingTheLibraryWithAnUnansweredRefreshReturns) {
    create_library(parla_test::token_expiring_in(3600));
    refresh();
    token_ptr unanswered = inbox_.take();
    ASSERT_NE(unanswered, nullptr);
    parla_test::destroy_within(std::move(library_));
    (*unanswered)(parla_test::token_expiring_in(7200));
    unanswered.reset();
    EXPECT_EQ(warnings(),
              std::vector<std::string>{
                  "Access token refresh failed: Operation canceled: issuer shutting down"});
    EXPECT_TRUE(parla_test::library_threads_gone());
}

}  // namespace
