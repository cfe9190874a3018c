/*
 * Pins down the behaviour of asynchronous results and their solvers: how values and errors pass
 * through `then`, `on_error` and `consume_errors`, and who may own or drop which part. The typed
 * tests run once for each solver flavour, so both have to behave alike. A table of origins covers
 * the three combinators against results that are empty, already settled, pending with a stored
 * outcome, or settled later. The remaining tests look at single rules: one-shot solvers, nested
 * results, moves, dropped handles and continuations that reach into other results. Nothing waits,
 * because callbacks run within the call that brings outcome and callback together.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "zarvo/parla/async_result.hpp"

namespace {

using zarvo::parla::async_operation_canceled;
using zarvo::parla::thread_safe_solver_traits;
using zarvo::parla::detail::async_result;
using zarvo::parla::detail::async_result_with_solver;
using zarvo::parla::detail::solver;

// An exception pointer can be inspected only by rethrowing it. The pointer must not be null; an
// exception not derived from `std::exception` gives "?".
std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

std::exception_ptr runtime_error(const char* text) {
    return std::make_exception_ptr(std::runtime_error(text));
}

/// What finally came out of a chain.
struct Outcome {
    // Both members stay empty until something is delivered, so a default `Outcome` stands for "not
    // completed yet".
    std::optional<int> value;
    std::optional<std::string> error;
    // Compares both members, so an unexpected error next to the right value fails a test too.
    bool operator==(const Outcome& other) const {
        return value == other.value && error == other.error;
    }
};

// The solver traits are the parameter, so the aliases below give each test the types of the
// flavour under test.
template <class Traits>
class AsyncResult : public ::testing::Test {
public:
    using result = async_result<int, Traits>;
    using void_result = async_result<void, Traits>;
    using pair = async_result_with_solver<int, Traits>;
    using void_pair = async_result_with_solver<void, Traits>;

    /// Attaches a terminal observer recording the outcome of `r` into `out`.
    static void observe(result&& r, std::shared_ptr<Outcome> out) {
        // The error observer sits behind the value stage, so it receives errors from any earlier
        // stage. The callbacks share ownership of `out`, which lets them run after the caller's
        // scope has ended.
        std::move(r).then([out](int v) { out->value = v; }).on_error([out](std::exception_ptr&& e) {
            out->error = message_of(e);
        });
    }
};

using Flavours = ::testing::Types<thread_safe_solver_traits, nuvik::thread_unsafe_solver_traits>;
// Each typed test of this suite is instantiated for both flavours; a rule that holds for one of
// them alone does not belong in it.
TYPED_TEST_SUITE(AsyncResult, Flavours);

/// Where the result a combinator meets comes from, and when its outcome is delivered.
enum class Origin {
    // A default-constructed result, with neither an outcome nor a solver behind it.
    empty,
    resolved,             // tag 2
    failed,               // tag 3
    holds_value,          // pending, the state already has the value
    holds_error,          // pending, the state already has the error
    resolved_later,       // pending, resolved after the combinator
    failed_later,         // pending, failed after the combinator
    solver_dropped_later  // pending, the solver is destroyed unused after the combinator
};

const char* name_of(Origin origin) {
    switch (origin) {
        case Origin::empty:
            return "empty";
        case Origin::resolved:
            return "resolved";
        case Origin::failed:
            return "failed";
        case Origin::holds_value:
            return "holds_value";
        case Origin::holds_error:
            return "holds_error";
        case Origin::resolved_later:
            return "resolved_later";
        case Origin::failed_later:
            return "failed_later";
        case Origin::solver_dropped_later:
            return "solver_dropped_later";
    }
    return "?";
}

// Together with `carries_error` this splits the origins into value, error and empty, from which
// the tests derive their expected calls and outcomes.
bool carries_value(Origin o) {
    return o == Origin::resolved || o == Origin::holds_value || o == Origin::resolved_later;
}
bool carries_error(Origin o) {
    // Defined by exclusion: a new origin counts as an error unless it is added to `carries_value`
    // or handled here.
    return !carries_value(o) && o != Origin::empty;
}
std::string error_text(Origin o) {
    // Dropping the solver makes the library supply the error itself; the other failing origins
    // carry the "boom" built by `Source`.
    return o == Origin::solver_dropped_later ? "Operation canceled: Destroyed" : "boom";
}

/// Builds a result of 7 or "boom" for an origin; `deliver` completes the late origins.
template <class Traits>
struct Source {
    async_result<int, Traits> result;
    // Set for the pending origins only. It is optional so that `deliver` can destroy the solver at
    // a chosen moment.
    std::optional<solver<int, Traits>> producer;
    Origin origin;

    explicit Source(Origin o) : origin(o) {
        using result_type = async_result<int, Traits>;
        // Prepares whatever must have happened before the combinator is attached; outcomes that
        // come afterwards are left to `deliver`.
        switch (o) {
            case Origin::empty:
                // `result` stays as default-constructed.
                break;
            case Origin::resolved:
                result = result_type::resolved(7);
                break;
            case Origin::failed:
                result = result_type::failed(runtime_error("boom"));
                break;
            // The five pending origins share this branch: the result is moved out and the solver
            // kept, then two of them settle at once, so the outcome is stored before anyone
            // listens.
            default: {
                async_result_with_solver<int, Traits> pair;
                result = std::move(pair.result);
                producer.emplace(std::move(pair.solver));
                if (o == Origin::holds_value) {
                    // The used solver stays in `producer` and is destroyed with the source; that
                    // must not deliver a second outcome.
                    std::move(*producer).resolve(7);
                } else if (o == Origin::holds_error) {
                    std::move(*producer).fail(runtime_error("boom"));
                }
            }
        }
    }

    // Does nothing for an origin that is empty or already settled, so tests can call it without
    // telling the origins apart.
    void deliver() {
        if (origin == Origin::resolved_later) {
            std::move(*producer).resolve(7);
        } else if (origin == Origin::failed_later) {
            std::move(*producer).fail(runtime_error("boom"));
        } else if (origin == Origin::solver_dropped_later) {
            // Destroys the solver unused, which fails the pending result.
            producer.reset();
        }
    }
};

// The loops go through this list and not the enumeration, so a new origin is untested until it is
// added here.
constexpr Origin kOrigins[] = {Origin::empty,        Origin::resolved,
                               Origin::failed,       Origin::holds_value,
                               Origin::holds_error,  Origin::resolved_later,
                               Origin::failed_later, Origin::solver_dropped_later};

TYPED_TEST(AsyncResult, ThenAgainstEveryOrigin) {
    for (Origin origin : kOrigins) {
        SCOPED_TRACE(name_of(origin));
        Source<TypeParam> source(origin);
        int continuation_calls = 0;
        int error_calls = 0;
        auto out = std::make_shared<Outcome>();
        if (origin == Origin::empty) {
            // `then` needs a result with something in it and throws on an empty one, whereas
            // `on_error` and `consume_errors` accept it.
            EXPECT_THROW(std::move(source.result).then([](int v) { return v; }),
                         std::bad_variant_access);
            continue;
        }
        auto next = std::move(source.result)
                        .then(
                            [&continuation_calls](int v) {
                                ++continuation_calls;
                                return v + 1;
                            },
                            [&error_calls](std::exception_ptr&&) { ++error_calls; });
        // The combinator takes the result over even when it is still pending, so the source is
        // empty at once and cannot be chained twice.
        EXPECT_TRUE(source.result.is_empty());
        TestFixture::observe(std::move(next), out);
        source.deliver();

        // Exactly one of the two callbacks runs, and it runs once.
        EXPECT_EQ(continuation_calls, carries_value(origin) ? 1 : 0);
        EXPECT_EQ(error_calls, carries_error(origin) ? 1 : 0);
        // A value 7 leaves the stage as 8. The error callback merely observes: the error goes on
        // to the next stage with its text unchanged.
        const Outcome expected = carries_value(origin) ? Outcome{8, std::nullopt}
                                                       : Outcome{std::nullopt, error_text(origin)};
        EXPECT_EQ(*out, expected);
    }
}

TYPED_TEST(AsyncResult, OnErrorAgainstEveryOrigin) {
    for (Origin origin : kOrigins) {
        SCOPED_TRACE(name_of(origin));
        Source<TypeParam> source(origin);
        std::vector<std::string> errors;
        // Also called for the empty origin, where it must neither throw nor call the handler.
        std::move(source.result).on_error([&errors](std::exception_ptr&& e) {
            errors.push_back(message_of(e));
        });
        EXPECT_TRUE(source.result.is_empty());
        source.deliver();
        // Comparing the whole list also catches a handler that is called twice.
        const std::vector<std::string> expected = carries_error(origin)
                                                      ? std::vector<std::string>{error_text(origin)}
                                                      : std::vector<std::string>{};
        EXPECT_EQ(errors, expected);
    }
}

TYPED_TEST(AsyncResult, ConsumeErrorsAgainstEveryOrigin) {
    for (Origin origin : kOrigins) {
        SCOPED_TRACE(name_of(origin));
        Source<TypeParam> source(origin);
        int handler_calls = 0;
        auto next = std::move(source.result).consume_errors([&handler_calls](std::exception_ptr&&) {
            ++handler_calls;
            return 42;
        });
        EXPECT_TRUE(source.result.is_empty());
        if (origin == Origin::empty) {
            // There is no outcome to pass on, so the next stage is empty as well and must not be
            // observed: `observe` calls `then`, which would throw.
            EXPECT_TRUE(next.is_empty());
            continue;
        }
        auto out = std::make_shared<Outcome>();
        TestFixture::observe(std::move(next), out);
        source.deliver();
        EXPECT_EQ(handler_calls, carries_error(origin) ? 1 : 0);
        // A value passes through as 7 without calling the handler; an error is replaced by the
        // handler's 42, and the chain goes on as a success.
        EXPECT_EQ(*out, (Outcome{carries_value(origin) ? 7 : 42, std::nullopt}));
    }
}

TYPED_TEST(AsyncResult, ThrowingHandlersTurnIntoFailuresOrLeaveTheCall) {
    using result = typename TestFixture::result;
    // A continuation that throws fails the next stage.
    for (Origin origin : {Origin::resolved, Origin::holds_value, Origin::resolved_later}) {
        SCOPED_TRACE(name_of(origin));
        Source<TypeParam> source(origin);
        auto out = std::make_shared<Outcome>();
        // The return type is spelled out because a body that only throws would be deduced as void,
        // and the next stage would no longer carry an int.
        TestFixture::observe(std::move(source.result).then([](int) -> int {
            throw std::runtime_error("from continuation");
        }),
                             out);
        source.deliver();
        EXPECT_EQ(*out, (Outcome{std::nullopt, "from continuation"}));
    }
    // A throwing consume_errors handler fails the next stage.
    for (Origin origin : {Origin::failed, Origin::holds_error, Origin::failed_later}) {
        SCOPED_TRACE(name_of(origin));
        Source<TypeParam> source(origin);
        auto out = std::make_shared<Outcome>();
        TestFixture::observe(
            std::move(source.result).consume_errors([](std::exception_ptr&&) -> int {
                throw std::runtime_error("from handler");
            }),
            out);
        source.deliver();
        EXPECT_EQ(*out, (Outcome{std::nullopt, "from handler"}));
    }
    // An error observer that throws is swallowed while pending, and leaves `then` on tag 3.
    {
        Source<TypeParam> source(Origin::failed_later);
        auto out = std::make_shared<Outcome>();
        TestFixture::observe(
            std::move(source.result)
                .then([](int v) { return v; },
                      [](std::exception_ptr&&) { throw std::logic_error("observer"); }),
            out);
        source.deliver();
        // The original "boom" goes on; the observer's own exception does not replace it.
        EXPECT_EQ(*out, (Outcome{std::nullopt, "boom"}));
    }
    // With an error already there the observer runs inside `then`, so its exception reaches the
    // caller of `then` directly.
    EXPECT_THROW(result::failed(runtime_error("boom"))
                     .then([](int v) { return v; },
                           [](std::exception_ptr&&) { throw std::logic_error("observer"); }),
                 std::logic_error);
    // on_error: leaves the call on tag 3, swallowed when the error comes later.
    EXPECT_THROW(result::failed(runtime_error("boom")).on_error([](std::exception_ptr&&) {
        throw std::logic_error("handler");
    }),
                 std::logic_error);
    Source<TypeParam> later(Origin::failed_later);
    std::move(later.result).on_error([](std::exception_ptr&&) {
        throw std::logic_error("handler");
    });
    // The handler now runs inside the producer's `fail`, and its exception must not escape into
    // the producer.
    EXPECT_NO_THROW(later.deliver());
}

// Whichever side comes second runs the continuation: `then` when the value is already stored,
// `resolve` when the continuation is already attached. The flag is raised around the late
// `resolve` alone, hence false and then true.
TYPED_TEST(AsyncResult, ContinuationRunsWhereTheOutcomeMeetsIt) {
    typename TestFixture::pair early;
    bool delivering = false;
    std::vector<bool> ran_inside_resolve;
    std::move(early.solver).resolve(1);
    std::move(early.result).then([&](int) { ran_inside_resolve.push_back(delivering); });

    typename TestFixture::pair late;
    std::move(late.result).then([&](int) { ran_inside_resolve.push_back(delivering); });
    delivering = true;
    std::move(late.solver).resolve(2);
    delivering = false;

    EXPECT_EQ(ran_inside_resolve, (std::vector<bool>{false, true}));
}

TYPED_TEST(AsyncResult, SolverIsOneShot) {
    typename TestFixture::pair p;
    auto out = std::make_shared<Outcome>();
    TestFixture::observe(std::move(p.result), out);
    // Moving the solver moves the right to settle with it: the emptied `p.solver` must not cancel
    // the result when it is destroyed.
    solver<int, TypeParam> s = std::move(p.solver);
    std::move(s).resolve(1);
    try {
        // `std::move` is only a cast here, so `s` is still the same object, now used up.
        std::move(s).resolve(2);
        FAIL() << "second resolve did not throw";
    } catch (const async_operation_canceled& e) {
        EXPECT_STREQ(e.what(), "Operation canceled: Already resolved");
    }
    EXPECT_THROW(std::move(s).fail(runtime_error("late")), async_operation_canceled);
    // The rejected attempts leave the first outcome as it was.
    EXPECT_EQ(*out, (Outcome{1, std::nullopt}));
}

TYPED_TEST(AsyncResult, ErrorTravelsThroughEveryStageInOrder) {
    typename TestFixture::pair p;
    std::vector<std::string> trace;
    // Builds an observer that records its stage name with the error, for example "e1:boom".
    auto stage = [&trace](const char* name) {
        return [&trace, name](std::exception_ptr&& e) {
            trace.push_back(std::string(name) + ":" + message_of(e));
        };
    };
    std::move(p.result)
        .then(
            [&trace](int v) {
                trace.push_back("cb1");
                return v;
            },
            stage("e1"))
        .then(
            [&trace](int v) {
                trace.push_back("cb2");
                return v;
            },
            stage("e2"))
        .then([&trace](int) { trace.push_back("cb3"); }, stage("e3"))
        .on_error(stage("terminal"));
    std::move(p.solver).fail(runtime_error("boom"));
    // No value callback appears, and each observer sees the same error, from the first stage to
    // the last.
    EXPECT_EQ(trace, (std::vector<std::string>{"e1:boom", "e2:boom", "e3:boom", "terminal:boom"}));
}

TYPED_TEST(AsyncResult, NestedResultsAreFlattened) {
    for (bool nested_fails : {false, true}) {
        typename TestFixture::pair outer;
        typename TestFixture::pair inner;
        auto out = std::make_shared<Outcome>();
        // Held through a shared pointer so that the continuation can move the result out although
        // its own captures are const.
        auto inner_result = std::make_shared<typename TestFixture::result>(std::move(inner.result));
        TestFixture::observe(std::move(outer.result).then([inner_result](int v) {
            return std::move(*inner_result).then([v](int w) { return v * 10 + w; });
        }),
                             out);
        // Starts the continuation with 4, but its result still waits for `inner`. Resolving that
        // with 2 gives 4 * 10 + 2 = 42; failing it fails the outer chain with the nested error.
        std::move(outer.solver).resolve(4);
        EXPECT_EQ(*out, Outcome{}) << "completes only with the nested result";
        if (nested_fails) {
            std::move(inner.solver).fail(runtime_error("nested"));
            EXPECT_EQ(*out, (Outcome{std::nullopt, "nested"}));
        } else {
            std::move(inner.solver).resolve(2);
            EXPECT_EQ(*out, (Outcome{42, std::nullopt}));
        }
    }
    // A continuation returning an already settled result.
    auto out = std::make_shared<Outcome>();
    using result = typename TestFixture::result;
    // The nested result is settled before it is returned, so the chain completes during the call:
    // 1 becomes 2.
    TestFixture::observe(result::resolved(1).then([](int v) { return result::resolved(v + 1); }),
                         out);
    EXPECT_EQ(*out, (Outcome{2, std::nullopt}));
}

TYPED_TEST(AsyncResult, DroppedResultsDoNotCancel) {
    // Dropping the result of `then` keeps the continuation.
    typename TestFixture::pair p;
    int calls = 0;
    {
        // The handle ends with this block, before the value arrives; the continuation belongs to
        // the stage in front of it and is still called.
        auto dropped = std::move(p.result).then([&calls](int) { ++calls; });
    }
    std::move(p.solver).resolve(1);
    EXPECT_EQ(calls, 1);

    // Dropping a pending result: the value is stored, nothing is called, the state is freed with
    // the solver.
    std::weak_ptr<void> state;
    {
        typename TestFixture::pair q;
        // A weak pointer watches the shared state without keeping it alive.
        state = q.solver.state();
        solver<int, TypeParam> s = std::move(q.solver);
        { auto dropped = std::move(q.result); }
        // Resolving without a receiver is allowed and must not throw.
        std::move(s).resolve(5);
    }
    // With the result and the solver both gone nothing may still own the state; a reference cycle
    // would show here.
    EXPECT_TRUE(state.expired());
}

TYPED_TEST(AsyncResult, DestroyedSolverFailsWithDestroyed) {
    auto out = std::make_shared<Outcome>();
    {
        // The solver is destroyed with `p` at the end of the block while the observer stays
        // attached, so the failure is delivered from the solver's destructor.
        typename TestFixture::pair p;
        TestFixture::observe(std::move(p.result), out);
    }
    EXPECT_EQ(*out, (Outcome{std::nullopt, "Operation canceled: Destroyed"}));
}

TYPED_TEST(AsyncResult, VoidResults) {
    typename TestFixture::void_pair p;
    std::vector<std::string> trace;
    // The exception of the second stage goes to the handler, which returns nothing; that is enough
    // to turn a void chain back into a success, so the last stage runs.
    std::move(p.result)
        .then([&trace] { trace.push_back("first"); })
        .then([&trace] {
            trace.push_back("second");
            throw std::runtime_error("x");
        })
        .consume_errors([&trace](std::exception_ptr&& e) { trace.push_back(message_of(e)); })
        .then([&trace] { trace.push_back("recovered"); });
    std::move(p.solver).resolve();
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "second", "x", "recovered"}));

    using void_result = typename TestFixture::void_result;
    EXPECT_TRUE(void_result::resolved().is_resolved());
    auto v = void_result::resolved();
    // Extracting counts as taking the outcome, also for void: the result is empty afterwards and a
    // second extraction throws.
    std::move(v).extract_value();
    EXPECT_TRUE(v.is_empty());
    EXPECT_THROW(std::move(v).extract_value(), std::bad_variant_access);
}

TYPED_TEST(AsyncResult, MovesLeaveTheSourceEmpty) {
    using result = typename TestFixture::result;
    result a = result::resolved(3);
    result b = std::move(a);
    EXPECT_TRUE(a.is_empty());
    EXPECT_TRUE(b.is_resolved());
    result c = result::failed(runtime_error("e"));
    // Assigning over a failed result discards its error silently and takes over the value 3 from
    // `b`.
    c = std::move(b);
    EXPECT_TRUE(b.is_empty());
    EXPECT_EQ(std::move(c).extract_value(), 3);
}

// Re-entrancy: continuations that reach into other results while they run. Internal results
// meet this all the time (a stage's continuation resolving the solver of another component).
TYPED_TEST(AsyncResult, ContinuationAttachesAnotherContinuation) {
    typename TestFixture::pair first;
    typename TestFixture::pair second;
    auto second_result = std::make_shared<typename TestFixture::result>(std::move(second.result));
    std::vector<int> seen;
    // The second result already holds 2, so attaching to it runs the inner continuation at once,
    // while the outer one is still on the stack.
    std::move(first.result).then([&seen, second_result](int v) {
        seen.push_back(v);
        std::move(*second_result).then([&seen](int w) { seen.push_back(w); });
    });
    std::move(second.solver).resolve(2);  // stored until someone attaches
    std::move(first.solver).resolve(1);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TYPED_TEST(AsyncResult, ContinuationResolvesAnotherResult) {
    typename TestFixture::pair first;
    auto second = std::make_shared<typename TestFixture::pair>();
    std::vector<std::string> trace;
    std::move(second->result).then([&trace](int w) {
        trace.push_back("second " + std::to_string(w));
    });
    // The continuation shares ownership of the second pair, which keeps its solver alive until it
    // is used.
    std::move(first.result).then([&trace, second](int v) {
        trace.push_back("first begins");
        std::move(second->solver).resolve(v + 1);
        trace.push_back("first ends");
    });
    std::move(first.solver).resolve(1);
    // "second 2" lies between the two entries of the first continuation: `resolve` runs the
    // attached callback before it returns, so code after it must expect the effects of that
    // callback.
    EXPECT_EQ(trace, (std::vector<std::string>{"first begins", "second 2", "first ends"}));
}

TYPED_TEST(AsyncResult, ContinuationDropsTheLastReferenceToItsOwnChain) {
    // The holder owns the only handle of the chain's next stage; the continuation destroys it.
    struct Holder {
        std::optional<typename TestFixture::result> next;
    };
    auto holder = std::make_shared<Holder>();
    typename TestFixture::pair p;
    std::weak_ptr<Holder> weak = holder;
    int calls = 0;
    // Builds a cycle on purpose: the holder owns the next stage's result, and the continuation
    // producing that stage owns the holder.
    holder->next.emplace(std::move(p.result).then([holder, &calls](int v) mutable {
        ++calls;
        // Drops the result this continuation is about to complete; returning `v` afterwards must
        // still work, with nobody left to receive it.
        holder->next.reset();
        holder.reset();
        return v;
    }));
    // Leaves the captured pointer as the sole owner, so the holder is destroyed while the
    // continuation runs.
    holder.reset();
    std::move(p.solver).resolve(1);
    EXPECT_EQ(calls, 1);
    // An expired pointer shows that the cycle is broken and the holder freed.
    EXPECT_TRUE(weak.expired());
}

}  // namespace
