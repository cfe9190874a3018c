/*
 * Follows the library object from creation to shutdown, with refusals and injected failures on the
 * way. What the public interface doesn't show is read from the names of the process's threads,
 * from captured log lines and from the media engine's record of calls. Tests that need the
 * internals turn the `sdk` into its `sdk_impl` and reach the components by lambdas run on its
 * queue. Threads, call record and armed faults belong to the whole process, so what one test
 * leaves behind can change the outcome of the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/nuvik/common/init_fault_hook.hpp"
#include "internal/nuvik/components/media_device_manager.hpp"
#include "internal/nuvik/components/session_factory.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "json/log_capture.hpp"
#include "sdk/sdk_test_support.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/sdk.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

namespace controls = zarvo::parla::internal::testing;
using parla_test::ignoring_refreshes;
using parla_test::impl_of;
using parla_test::library_threads_gone;
using parla_test::threads_named;
using step = nuvik::init_fault_hook::step;
using zarvo::parla::sdk;

// Made once for the whole file: the 3600 seconds run from the program's start, not from each test.
const std::string good_token = parla_test::token_expiring_in(3600);

TEST(LibraryObject, CreatingAndDestroyingLeavesNoThreadBehind) {
    for (int round = 0; round < 20; ++round) {
        std::unique_ptr<sdk> library = sdk::create(good_token, ignoring_refreshes());
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(threads_named("nuviksdk"), 1u);
        EXPECT_EQ(threads_named("nuvik_media"), 1u);
        // The main dispatch queue's thread starts with the first main-loop probe only; every
        // other round probes, so that both kinds of object are taken down.
        EXPECT_TRUE(parla_test::wait_until([] { return threads_named("nuvik_main") == 0; }))
            << "round " << round;
        if (round % 2 == 1) {
            zarvo::parla::sdk_impl& impl = impl_of(*library);
            EXPECT_TRUE(parla_test::run_on(impl.queue(), [&impl] {
                return impl.media_factory()->system_main_loop_running();
            }));
            EXPECT_TRUE(parla_test::run_on(impl.queue(), [&impl] {
                return impl.media_factory()->system_main_loop_running();
            })) << "a second probe finds the same queue";
            EXPECT_EQ(threads_named("nuvik_main"), 1u);
        }
        library.reset();
    }
    EXPECT_TRUE(library_threads_gone());
}

TEST(LibraryObject, AnIllFormedTokenFailsCreationWithoutLeavingAThread) {
    EXPECT_THROW(sdk::create("not-a-token", ignoring_refreshes()), zarvo::parla::jwt_exception);
    EXPECT_TRUE(library_threads_gone());
    std::unique_ptr<sdk> library = sdk::create(good_token, ignoring_refreshes());
    EXPECT_NE(library, nullptr) << "a later creation works";
}

TEST(LibraryObject, AnExpiredTokenIsAccepted) {
    EXPECT_NE(sdk::create(parla_test::token_expiring_in(-60), ignoring_refreshes()), nullptr);
}

TEST(LibraryObject, AnEmptyRefreshCallbackIsRefusedBeforeAnythingIsBuilt) {
    EXPECT_THROW(sdk::create(good_token, nullptr), std::invalid_argument);
    // Read once, without the wait of `library_threads_gone`: a thread started and joined again
    // could still be listed, and the point is that none is started.
    EXPECT_EQ(threads_named("nuviksdk"), 0u);
    EXPECT_EQ(threads_named("nuvik_media"), 0u);
}

TEST(LibraryObject, TheAccessorsReturnTheSameObjectsOnEveryCall) {
    std::unique_ptr<sdk> library = sdk::create(good_token, ignoring_refreshes());
    zarvo::parla::sdk_impl& impl = impl_of(*library);
    EXPECT_EQ(&library->media_io(), &library->media_io());
    EXPECT_EQ(&library->audio(), &library->audio());
    EXPECT_EQ(&library->video(), &library->video());
    EXPECT_EQ(&library->audio().local(), &library->audio().local());
    EXPECT_EQ(&library->video().remote(), &library->video().remote());
    // These three services are the implementation object itself. The cast gives the address of the
    // matching base within it, the same one that the accessor's reference has.
    EXPECT_EQ(&library->session(), static_cast<zarvo::parla::services::session*>(&impl));
    EXPECT_EQ(&library->conference(), static_cast<zarvo::parla::services::conference*>(&impl));
    EXPECT_EQ(&library->device_management(),
              static_cast<zarvo::parla::services::device_management*>(&impl));
}

TEST(LibraryObject, InitialisationBuildsEveryComponent) {
    std::unique_ptr<sdk> library = sdk::create(good_token, ignoring_refreshes());
    zarvo::parla::sdk_impl& impl = impl_of(*library);
    parla_test::run_on(impl.queue(), [&impl] {
        EXPECT_NE(impl.internal_notifier(), nullptr);
        EXPECT_NE(impl.device_notifier(), nullptr);
        EXPECT_NE(impl.public_notifier(), nullptr);
        EXPECT_NE(impl.drop_helper(), nullptr);
        EXPECT_NE(impl.media_factory(), nullptr);
        EXPECT_NE(impl.device_manager(), nullptr);
        // An ASSERT leaves just the lambda, which is enough to keep the next line from following a
        // null pointer.
        ASSERT_NE(impl.session_factory(), nullptr);
        EXPECT_EQ(impl.session_factory()->access_token().token().get_secret_value(), good_token);
    });
}

// Nothing is checked on the caller's thread: the refusal is the SDK thread's.
TEST(LibraryObject, AnInCallOperationIsRefusedOnTheSdkThread) {
    std::unique_ptr<sdk> library = sdk::create(good_token, ignoring_refreshes());
    // The SDK thread waits until the handler is attached: a handler attached to a result that
    // has already failed runs at once on the attaching thread.
    std::promise<void> attached;
    // Posted before `send`, so that it stands ahead of the operation in the queue. A plain future
    // would make the lambda impossible to copy.
    impl_of(*library).queue().post([waiting = attached.get_future().share()] { waiting.wait(); });
    std::promise<std::string> failed;
    library->conference().send("hello").on_error([&failed](std::exception_ptr&& error) {
        failed.set_value(parla_test::current_thread_name() + ": " + parla_test::message_of(error));
    });
    // Releases the SDK thread once the handler is in place. Without it the `get` below would wait
    // for ever, since the refusal stands behind the blocked task.
    attached.set_value();
    // Thread and message are joined in one string, so the right text from the wrong thread fails
    // too.
    EXPECT_EQ(failed.get_future().get(), "nuviksdk: Conference does not exist!");
}

// Each library object has its own SDK thread; two created at once initialise side by side,
// and meet only in what the process shares (the service's address among it).
TEST(LibraryObject, TwoObjectsCreatedAtOnceFromTwoThreadsBothWork) {
    // A starting line for two: each thread counts down once and spins until the count is 0, so
    // neither calls `create` before both are running.
    std::atomic<int> waiting{2};
    auto create_and_destroy = [&waiting] {
        --waiting;
        while (waiting > 0) {
            std::this_thread::yield();
        }
        std::unique_ptr<sdk> library = sdk::create(good_token, ignoring_refreshes());
        EXPECT_NE(library, nullptr);
    };
    std::thread first(create_and_destroy);
    std::thread second(create_and_destroy);
    first.join();
    second.join();
    EXPECT_TRUE(library_threads_gone());
}

/// A failure injected into one step of the initialisation.
class injected_fault : public std::exception {
public:
    explicit injected_fault(const char* step_name) : step_name_(step_name) {}
    const char* what() const noexcept override { return step_name_; }

private:
    // Not owned: the text must outlive every copy of the exception, which holds for the string
    // literals used in this file.
    const char* step_name_;
};

struct init_step_case {
    step failing;
    const char* name;
};

const init_step_case init_steps[] = {
    {step::event_handlers, "event handlers"},   {step::media_factory, "media factory"},
    {step::media_engine_core, "engine core"},   {step::device_manager, "device manager"},
    {step::session_factory, "session factory"},
};

TEST(LibraryObject, AFailureAtAnyStepOfTheInitialisationIsThrownByCreate) {
    for (const init_step_case& c : init_steps) {
        const std::exception_ptr fault = std::make_exception_ptr(injected_fault(c.name));
        // Rethrows the fault just to learn the address of the exception object behind the pointer.
        // `fault` keeps that object alive for the round, and the comparison below relies on a
        // rethrow handing out the same object, not a copy.
        const std::exception* const armed = [&fault]() -> const std::exception* {
            try {
                std::rethrow_exception(fault);
            } catch (const std::exception& e) {
                return &e;
            }
        }();
        {
            parla_test::scoped_init_fault failing(c.failing, fault);
            try {
                sdk::create(good_token, ignoring_refreshes());
                ADD_FAILURE() << "created despite a failing " << c.name;
            } catch (const injected_fault& e) {
                // Compares addresses, not texts: an error copied or wrapped on its way out of
                // `create` would have another address.
                EXPECT_EQ(&e, armed) << "the very error of the step, for " << c.name;
            }
        }
        EXPECT_TRUE(library_threads_gone()) << c.name;
    }
    EXPECT_NE(sdk::create(good_token, ignoring_refreshes()), nullptr);
}

/// The shutdown's stages, as its debug lines name them, in the order they ran.
std::vector<std::string> shutdown_stages(const parla_test::log_capture& log) {
    const std::string stage = "Shutdown: destroying ";
    std::vector<std::string> stages;
    for (const std::string& line : log.lines()) {
        const std::size_t at = line.find(stage);
        // The level has to stand in front of the stage text. When "debug" is missing, `find`
        // returns `npos`, the largest value, which is never below `at`, so the line is skipped.
        // From a line ending in "Shutdown: destroying the media factory" the part kept is "the
        // media factory".
        if (at != std::string::npos && line.find("debug") < at) {
            stages.push_back(line.substr(at + stage.size()));
        }
    }
    return stages;
}

std::vector<std::string> engine_core_calls() {
    std::vector<std::string> names;
    for (const controls::call_record& record : controls::calls()) {
        if (record.call == controls::engine_call::core_create ||
            record.call == controls::engine_call::core_destroy) {
            names.push_back(controls::to_string(record.call));
        }
    }
    return names;
}

// The shutdown takes down what the initialisation built, each stage after the one before, and
// nothing else: after a failed step only what was built before it.
TEST(LibraryObject, TheShutdownTakesDownWhatWasBuiltInItsOrder) {
    struct shutdown_case {
        std::optional<step> failing;
        std::vector<std::string> stages;
        std::vector<std::string> core_calls;
    };
    using strings = std::vector<std::string>;
    const strings core_started_and_released = {"media_engine_base::create", "~media_engine_base"};
    // The first three rows expect 3, 2 and 1 stages. With the device manager's step failing, only
    // the media factory is left as a stage, yet the core was already started and must be released.
    // With the engine core's own step failing there is neither a stage nor a core call.
    const shutdown_case cases[] = {
        {std::nullopt,
         {"the session factory", "the device manager", "the media factory"},
         core_started_and_released},
        {step::session_factory,
         {"the device manager", "the media factory"},
         core_started_and_released},
        {step::device_manager, {"the media factory"}, core_started_and_released},
        {step::media_engine_core, {}, {}},
        {step::media_factory, {}, {}},
        {step::event_handlers, {}, {}},
    };
    for (const shutdown_case& c : cases) {
        SCOPED_TRACE(c.failing ? "failing at step " + std::to_string(static_cast<int>(*c.failing))
                               : std::string("a complete initialisation"));
        // The record runs on across objects; without this the calls of the round before would be
        // counted again.
        controls::reset();
        const parla_test::log_capture log;
        // The stage lines are logged at debug level, so a stricter level would leave
        // `shutdown_stages` with an empty list.
        nuvik::logger::set_log_level(zarvo::parla::log_level::debug);
        if (c.failing) {
            parla_test::scoped_init_fault failing(
                *c.failing, std::make_exception_ptr(injected_fault("injected")));
            EXPECT_THROW(sdk::create(good_token, ignoring_refreshes()), injected_fault);
        } else {
            parla_test::destroy_within(sdk::create(good_token, ignoring_refreshes()));
        }
        EXPECT_EQ(shutdown_stages(log), c.stages);
        EXPECT_EQ(engine_core_calls(), c.core_calls);
        EXPECT_EQ(controls::live_objects().cores, 0);
        EXPECT_TRUE(library_threads_gone());
    }
    controls::reset();
}

// The notifiers, and with them every handler still registered, go on the SDK thread, whether
// the shutdown completes at once (a half-built object) or later.
TEST(LibraryObject, TheNotifiersAreDestroyedOnTheSdkThread) {
    struct destruction_probe {
        std::shared_ptr<std::vector<std::string>> threads;
        std::shared_ptr<std::mutex> mutex;
        ~destruction_probe() {
            // A moved-from probe has a null `threads` and stays silent, so only the one that ended
            // up in the handler reports.
            if (threads) {
                const std::lock_guard<std::mutex> lock(*mutex);
                threads->push_back(parla_test::current_thread_name());
            }
        }
        destruction_probe(std::shared_ptr<std::vector<std::string>> t,
                          std::shared_ptr<std::mutex> m)
            : threads(std::move(t)), mutex(std::move(m)) {}
        destruction_probe(destruction_probe&& other) noexcept = default;
    };

    for (const bool fail_at_media_factory : {false, true}) {
        auto threads = std::make_shared<std::vector<std::string>>();
        auto mutex = std::make_shared<std::mutex>();
        // Declared outside the owner thread, so the fault stays armed until that thread has been
        // joined, and is disarmed before the next round.
        std::optional<parla_test::scoped_init_fault> failing;
        if (fail_at_media_factory) {
            failing.emplace(step::media_factory, std::make_exception_ptr(injected_fault("media")));
        }
        // The object is built and destroyed on one core, from a thread of the lowest priority:
        // the SDK thread, woken by the shutdown's post, then runs a shutdown that completes at
        // once before the destroying thread attaches its continuation.
        std::thread owner([&] {
            // Comes before the object is built, because the SDK thread takes over the core binding
            // from the thread that starts it.
            parla_test::pin_to_one_core();
            // Built directly and not through `sdk::create`, which would throw in the failing round
            // and leave no object to put handlers on.
            auto impl = std::make_unique<zarvo::parla::sdk_impl>();
            std::vector<std::unique_ptr<nuvik::notifier_handler_id_t>> ids;
            // As `sdk::create` does: the initialisation has ended, one way or the other, before
            // anything else happens.
            std::promise<void> initialised;
            impl->queue().post([&] {
                auto run_init = [&] { return impl->init(good_token, ignoring_refreshes()); };
                // The error is swallowed before `then`, so the promise is set after a failed
                // initialisation too; otherwise the wait below would never end in the second
                // round.
                zarvo::parla::detail::wrap_as_solver<
                    void, nuvik::thread_unsafe_solver_traits>::invoke_and_wrap(run_init)
                    .consume_errors([](std::exception_ptr&&) {})
                    .then([&initialised] { initialised.set_value(); });
            });
            initialised.get_future().wait();
            parla_test::run_on(impl->queue(), [&] {
                auto probe = [&] {
                    return [p = destruction_probe(threads, mutex)](const auto&) { (void)p; };
                };
                ids.push_back(
                    impl->internal_notifier()->add_handler<zarvo::parla::token_expired_event>(
                        probe()));
                ids.push_back(
                    impl->device_notifier()->add_handler<zarvo::parla::audio_device_added>(
                        probe()));
                ids.push_back(
                    impl->public_notifier()->add_handler<zarvo::parla::active_speaker_change>(
                        probe()));
            });
            // Left until last, because threads inherit the scheduling class too: lowered earlier,
            // the SDK thread could be in the idle class itself and would not run ahead of this
            // one.
            parla_test::lower_to_idle_priority();
            impl.reset();
        });
        owner.join();
        const std::lock_guard<std::mutex> lock(*mutex);
        // One entry for each notifier's handler. A shorter list means a handler was still alive
        // when the owner thread ended; another name means it was destroyed elsewhere.
        EXPECT_EQ(*threads, (std::vector<std::string>{"nuviksdk", "nuviksdk", "nuviksdk"}))
            << (fail_at_media_factory ? "after a failed initialisation" : "after a complete one");
    }
}

// What a handler connection's `disconnect` does from an application thread: post, under the
// drop helper's lock, a task that reads a notifier. Such tasks may still be queued when the
// shutdown begins; they must run before the notifiers go, never beside their destruction.
TEST(LibraryObject, RemovalsQueuedBeforeTheShutdownNeverMeetADyingNotifier) {
    for (int round = 0; round < 20; ++round) {
        std::unique_ptr<sdk> library = sdk::create(good_token, ignoring_refreshes());
        zarvo::parla::sdk_impl& impl = impl_of(*library);
        std::unique_ptr<nuvik::notifier_handler_id_t> id;
        parla_test::run_on(impl.queue(), [&] {
            id = impl.internal_notifier()->add_handler<zarvo::parla::token_expired_event>(
                [](const zarvo::parla::token_expired_event&) {});
        });
        auto helper = impl.drop_helper();
        std::atomic<bool> started{false};
        std::thread disconnecting([&impl, helper, &started] {
            started = true;
            for (;;) {
                // Held to the end of the pass, so the post below runs under it. An empty lock
                // means that `impl` must not be touched any more; it is the loop's only way out.
                const std::unique_lock<std::mutex> alive = helper->lock();
                if (!alive) {
                    return;
                }
                impl.queue().post([&impl] {
                    // The task may run when the notifier is no longer there, so it asks again each
                    // time and does nothing on null.
                    if (nuvik::internal_notifier* notifier = impl.internal_notifier()) {
                        std::unique_ptr<nuvik::notifier_handler_id_t> unknown;
                        notifier->remove_handler<zarvo::parla::token_expired_event>(
                            std::move(unknown));
                        (void)notifier->get<zarvo::parla::token_expired_event>().handlers().size();
                    }
                });
            }
        });
        // Without this wait the object could be gone before the thread first tries the lock, and
        // the round would test nothing.
        while (!started) {
            std::this_thread::yield();
        }
        // Must come before the `join`: the loop ends only when the shutdown stops `lock` from
        // succeeding, so joining first would never return.
        library.reset();
        disconnecting.join();
    }
}

}  // namespace
