/*
 * Checks how the outcome of work posted to the SDK queue reaches the caller's public result,
 * whether the work returns a value, nothing or an internal result, throws, or drops its solver.
 * The fixture turns a result into a future of text that names the completing thread, so one string
 * comparison covers both thread and outcome. Continuations attached after completion run on the
 * attaching thread, which is why the first test holds the queue until they are all in place.
 */
#include <gtest/gtest.h>

#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "sdk/sdk_test_support.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/sdk.hpp"

namespace {

using parla_test::current_thread_name;
using parla_test::message_of;

/// A public operation's work, posted through the library object as every operation is.
class PostedWork : public ::testing::Test {
protected:
    /// Holds the SDK queue until `release`, so that continuations attach before the outcome.
    void hold_queue() {
        // The task shares ownership of the gate, and a promise gives out its future only once, so
        // a test can hold the queue a single time.
        impl_.queue().post([gate = gate_] { gate->get_future().wait(); });
    }
    void release() { gate_->set_value(); }

    /// Records on which thread and with what the public result completes.
    template <class T>
    std::future<std::string> outcome_of(zarvo::parla::service_result<T>&& result) {
        // Shared because both callbacks need the promise, though just one of them may set it: a
        // second `set_value` would throw.
        auto done = std::make_shared<std::promise<std::string>>();
        std::future<std::string> outcome = done->get_future();
        std::move(result)
            .then([done](auto&&... value) {
                // For work that returns nothing the pack is empty and the text ends at "value";
                // for 7 it becomes "nuviksdk: value 7".
                std::string text = current_thread_name() + ": value";
                ((text += " " + std::to_string(value)), ...);
                done->set_value(text);
            })
            .on_error([done](std::exception_ptr&& error) {
                done->set_value(current_thread_name() + ": error " + message_of(error));
            });
        return outcome;
    }

    std::unique_ptr<zarvo::parla::sdk> library_ = zarvo::parla::sdk::create(
        parla_test::token_expiring_in(3600), parla_test::ignoring_refreshes());
    // Declared after `library_`, since members initialise in declaration order and this one
    // dereferences it.
    zarvo::parla::sdk_impl& impl_ = parla_test::impl_of(*library_);
    std::shared_ptr<std::promise<void>> gate_ = std::make_shared<std::promise<void>>();
};

TEST_F(PostedWork, EachKindOfOutcomeCompletesThePublicResultOnTheSdkThread) {
    hold_queue();
    std::future<std::string> value = outcome_of(impl_.post([] { return 7; }));
    std::future<std::string> nothing = outcome_of(impl_.post([] {}));
    std::future<std::string> thrown =
        outcome_of(impl_.post([]() -> int { throw std::runtime_error("work failed"); }));
    std::future<std::string> internal_value =
        outcome_of(impl_.post([] { return nuvik::make_resolved<int>(8); }));
    std::future<std::string> internal_error = outcome_of(impl_.post([] {
        return nuvik::make_failed<int>(
            std::make_exception_ptr(zarvo::parla::session_exception("internal failure")));
    }));
    std::future<std::string> dropped_solver = outcome_of(impl_.post([] {
        nuvik::async_result_with_solver<int> pending;
        return std::move(pending.result);  // its solver goes with this scope
    }));
    release();
    EXPECT_EQ(value.get(), "nuviksdk: value 7");
    EXPECT_EQ(nothing.get(), "nuviksdk: value");
    EXPECT_EQ(thrown.get(), "nuviksdk: error work failed");
    EXPECT_EQ(internal_value.get(), "nuviksdk: value 8");
    EXPECT_EQ(internal_error.get(), "nuviksdk: error internal failure");
    EXPECT_EQ(dropped_solver.get(), "nuviksdk: error Operation canceled: Destroyed");
}

TEST_F(PostedWork, APendingInternalResultCompletesThePublicOneWhenItDoes) {
    auto solver = std::make_shared<nuvik::solver<int>>();
    std::future<std::string> later = outcome_of(impl_.post([solver] {
        nuvik::async_result_with_solver<int> pending;
        *solver = std::move(pending.solver);
        return std::move(pending.result);
    }));
    // Waits until the posted work has run, so that the solver is filled and the timeout below
    // shows a pending result, not work yet to start.
    parla_test::run_on(impl_.queue(), [] {});
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    parla_test::run_on(impl_.queue(), [solver] { std::move(*solver).resolve(9); });
    EXPECT_EQ(later.get(), "nuviksdk: value 9");
}

TEST_F(PostedWork, TheWorkNeverRunsInsideThePostAndACompletedResultRunsItsCallbackAtOnce) {
    const std::thread::id caller = std::this_thread::get_id();
    std::promise<std::thread::id> ran_on;
    auto result = impl_.post([&ran_on] {
        ran_on.set_value(std::this_thread::get_id());
        return 1;
    });
    EXPECT_NE(ran_on.get_future().get(), caller);
    // `ran_on` is set before the work returns, so the result may still be incomplete here; this
    // empty task runs after that one has finished.
    parla_test::run_on(impl_.queue(), [] {});
    std::string attached_on;
    std::move(result).then([&attached_on](int) { attached_on = current_thread_name(); });
    EXPECT_EQ(attached_on, current_thread_name()) << "the outcome was there first";
}

}  // namespace
