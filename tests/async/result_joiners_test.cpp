/*
 * Exercises joining several void results into one, and destroying objects whose teardown finishes
 * asynchronously. Both operations hand back a void result, which `watch` turns into a shared
 * outcome that the test can read before and after it completes a solver. Everything happens on one
 * thread, and the checks rely on continuations having run by the time `resolve` or `fail` returns.
 */
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_result_accumulator.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "support/queue_helpers.hpp"

namespace {

using nuvik::async_result_accumulator;
using parla_test::message_of;

std::exception_ptr error(const char* text) {
    return std::make_exception_ptr(std::runtime_error(text));
}

/// How a joined or destroyed result ended: nullopt while pending, "" when resolved, else the
/// error's text.
std::shared_ptr<std::optional<std::string>> watch(nuvik::async_result<void>&& result) {
    // Shared with both continuations, since a pending result completes after this function has
    // returned.
    auto outcome = std::make_shared<std::optional<std::string>>();
    std::move(result)
        .then([outcome] { *outcome = ""; })
        .on_error([outcome](std::exception_ptr&& e) { *outcome = message_of(e); });
    return outcome;
}

TEST(AsyncResultAccumulator, WithNothingAddedResolvesAtForward) {
    async_result_accumulator accumulator;
    // A pending outcome is nullopt, which does not equal "", so this one comparison also proves
    // that the result has completed.
    EXPECT_EQ(*watch(std::move(accumulator).forward()), "");
}

TEST(AsyncResultAccumulator, ResolvesOnceForwardedAndEveryAddedResultHasFinished) {
    async_result_accumulator accumulator;
    nuvik::async_result_with_solver<void> first;
    nuvik::async_result_with_solver<void> second;
    accumulator.add(std::move(first.result));
    accumulator.add(nuvik::make_resolved<void>());
    accumulator.add(std::move(second.result));
    // One result finishes before the forward, one was resolved when added, and `second` alone
    // keeps the joined result pending.
    std::move(first.solver).resolve();
    const auto joined = watch(std::move(accumulator).forward());
    EXPECT_FALSE(joined->has_value());
    std::move(second.solver).resolve();
    EXPECT_EQ(*joined, "");
}

TEST(AsyncResultAccumulator, FailsWithTheErrorOfTheResultThatFailedLast) {
    async_result_accumulator accumulator;
    nuvik::async_result_with_solver<void> a;
    nuvik::async_result_with_solver<void> b;
    nuvik::async_result_with_solver<void> ok;
    // `b` is added first but fails last. Expecting "B" therefore tells the order of failing from
    // the order of adding: keeping the first failure, or that of the later-added result, would
    // give "A".
    accumulator.add(std::move(b.result));
    accumulator.add(std::move(a.result));
    accumulator.add(std::move(ok.result));
    const auto joined = watch(std::move(accumulator).forward());
    std::move(a.solver).fail(error("A"));
    std::move(b.solver).fail(error("B"));
    // Two failures do not end the join early; it still waits for `ok`, whose success then leaves
    // the stored error in place.
    EXPECT_FALSE(joined->has_value());
    std::move(ok.solver).resolve();
    EXPECT_EQ(*joined, "B");
}

TEST(AsyncResultAccumulator, AddingAfterTheJoinedResultCompletedChangesNothing) {
    async_result_accumulator accumulator;
    auto keep_adding = std::move(accumulator);
    const auto joined = watch(std::move(keep_adding).forward());
    // `forward` is called on an rvalue, yet `keep_adding` stays usable: a late failure is ignored
    // and a second forward yields an empty result.
    keep_adding.add(nuvik::make_failed<void>(error("late")));
    EXPECT_EQ(*joined, "");
    EXPECT_TRUE(std::move(keep_adding).forward().is_empty()) << "only the first forward counts";
}

/// A component with a two-phase teardown whose preparation the test completes.
class component : public nuvik::async_destructible<component> {
public:
    enum class preparation { resolves, fails, pending, throws };

    // `deleted` is written by the destructor, so the flag must outlive the component.
    component(preparation how, bool& deleted) : how_(how), deleted_(deleted) {}
    ~component() { deleted_ = true; }

    nuvik::async_result<void> prepare_destruction() {
        switch (how_) {
            case preparation::resolves:
                return nuvik::make_resolved<void>();
            case preparation::fails:
                return nuvik::make_failed<void>(error("preparation failed"));
            case preparation::throws:
                // Leaves by exception before any result exists, unlike `fails`, which returns a
                // failed result.
                throw std::runtime_error("preparation threw");
            case preparation::pending:
                break;
        }
        // Moves the result out while its solver stays in the component, so the pending case
        // supports one call only.
        return std::move(pending_.result);
    }

    nuvik::solver<void>& pending_solver() { return pending_.solver; }

private:
    const preparation how_;
    bool& deleted_;
    nuvik::async_result_with_solver<void> pending_;
};

using deleter = nuvik::async_destructible_deleter<component>;

TEST(AsyncDestructible, DroppingThePointerLeavesTheObjectAlive) {
    bool deleted = false;
    nuvik::async_destructible_ptr<component> owner =
        component::async_destructible_base_do_create(component::preparation::resolves, deleted);
    // The raw pointer is taken before the reset, because afterwards it is the sole way to reach
    // the living object and wrap it again for `destroy`.
    component* const object = owner.get();
    owner.reset();
    EXPECT_FALSE(deleted);
    EXPECT_EQ(*watch(deleter::destroy(nuvik::async_destructible_ptr<component>(object))), "");
    EXPECT_TRUE(deleted);
}

TEST(AsyncDestructible, DestroyDeletesTheObjectOnceItsPreparationEndsWhicheverWay) {
    using preparation = component::preparation;
    for (const preparation how : {preparation::resolves, preparation::fails, preparation::throws}) {
        bool deleted = false;
        const auto destroyed =
            watch(deleter::destroy(component::async_destructible_base_do_create(how, deleted)));
        EXPECT_TRUE(deleted);
        EXPECT_EQ(*destroyed, "") << "the preparation's error is dropped";
    }
    for (const bool fails : {false, true}) {
        bool deleted = false;
        auto owner = component::async_destructible_base_do_create(preparation::pending, deleted);
        // Remains valid after `owner` is moved away, because the object lives until its
        // preparation ends.
        nuvik::solver<void>& pending = owner->pending_solver();
        const auto destroyed = watch(deleter::destroy(std::move(owner)));
        EXPECT_FALSE(deleted);
        EXPECT_FALSE(destroyed->has_value());
        // Completing the preparation deletes the object, solver included: take it out first.
        nuvik::solver<void> completes = std::move(pending);
        if (fails) {
            std::move(completes).fail(error("late failure"));
        } else {
            std::move(completes).resolve();
        }
        // The deletion has happened inside the call that completed the preparation, for success
        // and failure alike.
        EXPECT_TRUE(deleted);
        EXPECT_EQ(*destroyed, "");
    }
}

TEST(AsyncDestructible, DestroyingANullPointerResolvesAtOnce) {
    EXPECT_EQ(*watch(deleter::destroy(nullptr)), "");
}

}  // namespace
