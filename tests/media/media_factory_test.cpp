// The media factory's creation of conference media over the engine stand-in: permissions
// first, then the engine instance on the media thread, and how its teardown treats creations
// in flight. Also its main-loop check over a served main dispatch queue, and a creation that
// fails in its plug-in search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/nuvik/components/io/assets_locator_hook.hpp"
#include "internal/nuvik/media/media.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "internal/nuvik/media/system_permissions_hook.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "media/media_test_support.hpp"
#include "sdk/sdk_test_support.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

using namespace std::chrono_literals;
namespace controls = zarvo::parla::internal::testing;
namespace fs = std::filesystem;
namespace hook = nuvik::system_permissions_hook;
using controls::engine_call;
using media_test::text_of;
using nuvik::media;
using nuvik::media_factory;
using parla_test::run_on;
using zarvo::parla::internal::media_state;
using factory_ptr = nuvik::async_destructible_ptr<media_factory>;
using media_ptr = nuvik::async_destructible_ptr<media>;
using permission = nuvik::system_permissions::permissions;

// Each test gets a factory of its own, made on the SDK queue, and a call log that is cleared once
// the factory exists. Expected call lists in the tests therefore leave out the core's creation.
class MediaFactoryMedia : public ::testing::Test {
protected:
    void SetUp() override {
        controls::reset();
        run_on(*sdk_queue, [this] {
            internal = std::make_unique<nuvik::internal_notifier>(*sdk_queue);
            devices = std::make_unique<nuvik::device_notifier>(*sdk_queue);
        });
        // The notifier created just above is handed over by reference, so it has to exist before
        // this and be reset after the factory is gone.
        auto created = parla_test::start_on(
            *sdk_queue, [this] { return media_factory::create(*sdk_queue, *devices); });
        auto outcome = parla_test::await(created);
        ASSERT_TRUE(outcome.resolved()) << parla_test::message_of(outcome.error);
        factory = std::move(*outcome.value);
        // The thread is read from the logged core creation, so this must come before the reset
        // below clears the log. `at(0)` throws when no core was created, which fails the setup
        // instead of leaving a default thread id to compare with.
        media_thread = controls::calls(engine_call::core_create).at(0).thread;
        controls::reset();  // the call log starts with the factory
    }

    // The order matters: the factory's teardown is awaited first, because it needs the running
    // queue and was given the device notifier. The notifiers then go on the queue they were built
    // on, and the queue goes last. Tests that destroyed the factory themselves have emptied the
    // pointer, so the first step is skipped for them.
    void TearDown() override {
        if (factory) {
            auto gone = destroy_factory();
            EXPECT_EQ(text_of(gone), "done");
        }
        run_on(*sdk_queue, [this] {
            internal.reset();
            devices.reset();
        });
        sdk_queue.reset();
        controls::reset();
    }

    // Moving from the member empties it, which is how `TearDown` knows not to destroy the factory
    // a second time. The returned future settles when the asynchronous teardown does, not when
    // this method returns.
    std::future<std::string> destroy_factory() {
        return run_on(*sdk_queue, [this] {
            return media_test::watch(*sdk_queue, media_factory::destroy(std::move(factory)));
        });
    }

    parla_test::outcome<media_ptr> create_media(const std::string& user, media_state state) {
        auto created = start_creation(user, state);
        return parla_test::await(created);
    }

    // The creation is started on the SDK queue but not awaited, so a test can have several open at
    // once. `user` and `state` are captured by value because the task keeps its own copies.
    std::future<parla_test::outcome<media_ptr>> start_creation(const std::string& user,
                                                               media_state state) {
        return parla_test::start_on(*sdk_queue, [this, user, state] {
            return factory->create_media(user, state, *internal);
        });
    }

    /// Deletes a media object as the conference does.
    void destroy(media_ptr&& object) {
        // Capturing `object` by reference works because `run_on` hands back the task's return
        // value, so the task has finished with the reference by then. What is still pending
        // afterwards is the teardown behind the future.
        auto gone = run_on(*sdk_queue, [&] {
            return media_test::watch(
                *sdk_queue, nuvik::async_destructible_deleter<media>::destroy(std::move(object)));
        });
        EXPECT_EQ(text_of(gone), "done");
    }

    // Declared first, so it is constructed before the queue and destroyed after the other members.
    media_test::permission_hook_scope platform;
    std::unique_ptr<nuvik::task_queue> sdk_queue = nuvik::task_queue::create("nuviksdk");
    std::unique_ptr<nuvik::internal_notifier> internal;
    std::unique_ptr<nuvik::device_notifier> devices;
    factory_ptr factory;
    std::thread::id media_thread;  // where the factory started its engine core
};

TEST_F(MediaFactoryMedia, WithoutLocalMediaNoPermissionIsAskedAndTheInstanceSendsNothing) {
    auto created = create_media("user-1", media_state{false, false});
    ASSERT_TRUE(created.resolved()) << parla_test::message_of(created.error);
    // The two counts are added so that one check covers both permissions: a request for either
    // makes the sum nonzero.
    EXPECT_EQ(hook::asks(permission::microphone) + hook::asks(permission::camera), 0);

    const auto made = controls::calls(engine_call::engine_create);
    ASSERT_EQ(made.size(), 1u);
    // The instance must be made on the same thread as the core, which `SetUp` noted before it
    // cleared the log.
    EXPECT_EQ(made[0].thread, media_thread);
    ASSERT_EQ(controls::live_engines().size(), 1u);
    const auto state = controls::engine_state(controls::live_engines().front());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->user_id, "user-1");
    EXPECT_FALSE(state->audio);
    EXPECT_FALSE(state->video);

    destroy(std::move(*created.value));
    EXPECT_EQ(controls::live_objects().engines, 0);
}

TEST_F(MediaFactoryMedia, ARefusedPermissionCreatesNoInstance) {
    hook::set(permission::microphone, 2);
    // Both media are requested while the microphone alone is set to refuse, so the error has to
    // name the microphone, and the camera's setting does not rescue the creation.
    const auto created = create_media("user-1", media_state{true, true});
    EXPECT_EQ(parla_test::message_of(created.error), media_test::denied_microphone);
    EXPECT_TRUE(controls::calls(engine_call::engine_create).empty());
    // Its listener went with the failure (the leak check would report it otherwise).
}

TEST_F(MediaFactoryMedia, AThrowingEngineCreationFailsWithItsOwnException) {
    const std::exception_ptr refused =
        std::make_exception_ptr(std::runtime_error("no instance today"));
    controls::throw_on_next(engine_call::engine_create, refused);
    const auto created = create_media("user-1", media_state{true, false});
    // Two exception pointers compare equal when they refer to the same exception object. A
    // translated or rewrapped error with the same text would fail here.
    EXPECT_EQ(created.error, refused) << parla_test::message_of(created.error);
    EXPECT_EQ(controls::live_objects().engines, 0);
}

// The second creation's permission is granted first, so its instance is made first.
TEST_F(MediaFactoryMedia, InstancesAreMadeInTheOrderTheirPermissionsWereGranted) {
    // With late answers both creations stop at their prompts, so the test decides which one goes
    // on first.
    hook::set(permission::microphone, 0, hook::prompt_answer::later);
    hook::set(permission::camera, 0, hook::prompt_answer::later);
    auto first = start_creation("user-a", media_state{true, false});
    auto second = start_creation("user-b", media_state{false, true});
    // Both prompts must be held before one is answered; until then there may be nothing for
    // `answer_prompt` to answer.
    ASSERT_TRUE(parla_test::wait_until([] {
        return hook::held_prompts(permission::microphone) == 1 &&
               hook::held_prompts(permission::camera) == 1;
    }));
    ASSERT_TRUE(hook::answer_prompt(permission::camera, true));
    // Awaiting this creation before the microphone is answered keeps the two instance creations
    // from racing.
    auto second_made = parla_test::await(second);
    ASSERT_TRUE(second_made.resolved());
    ASSERT_TRUE(hook::answer_prompt(permission::microphone, true));
    auto first_made = parla_test::await(first);
    ASSERT_TRUE(first_made.resolved());

    const auto made = controls::calls(engine_call::engine_create);
    ASSERT_EQ(made.size(), 2u);
    // The user id in the logged arguments tells the instances apart: user-b comes first although
    // user-a's creation was started first.
    EXPECT_NE(made[0].arguments.find("user-b"), std::string::npos);
    EXPECT_NE(made[1].arguments.find("user-a"), std::string::npos);
    EXPECT_EQ(controls::live_objects().engines, 2);
    destroy(std::move(*first_made.value));
    destroy(std::move(*second_made.value));
}

// The teardown waits for the creation whose permission is still open; its owner gets the media
// object and deletes it, and only then is the core released.
TEST_F(MediaFactoryMedia, ACreationInFlightCompletesBeforeTheCoreIsReleased) {
    hook::set(permission::microphone, 0, hook::prompt_answer::later);
    // Both handlers need the promise, so it is shared between them. Its value is the number of
    // core releases logged at the moment of delivery, where 0 means the core was still there.
    auto cores_released_at_delivery = std::make_shared<std::promise<std::size_t>>();
    std::future<std::string> media_gone;
    run_on(*sdk_queue, [&] {
        factory->create_media("user-a", media_state{true, false}, *internal)
            .then([this, cores_released_at_delivery, &media_gone](media_ptr&& created) {
                // This is assigned before the promise is set, and the test reads it after the
                // promise's future is ready, so the two threads do not touch it at the same time.
                media_gone = media_test::watch(
                    *sdk_queue,
                    nuvik::async_destructible_deleter<media>::destroy(std::move(created)));
                cores_released_at_delivery->set_value(
                    controls::calls(engine_call::core_destroy).size());
            })
            .on_error([cores_released_at_delivery](std::exception_ptr&&) {
                // A failed creation reports 99, which cannot pass for the expected 0, and spares
                // the test the full wait for a value.
                cores_released_at_delivery->set_value(99);
            });
    });
    ASSERT_TRUE(
        parla_test::wait_until([] { return hook::held_prompts(permission::microphone) == 1; }));
    auto factory_gone = destroy_factory();
    // An empty task goes through the SDK queue behind the work posted so far. Without it the
    // pending check could pass merely because the teardown had not had its turn.
    run_on(*sdk_queue, [] {});
    EXPECT_TRUE(media_test::still_pending(factory_gone));
    EXPECT_EQ(controls::live_objects().cores, 1);

    ASSERT_TRUE(hook::answer_prompt(permission::microphone, true));
    auto delivered = cores_released_at_delivery->get_future();
    ASSERT_EQ(delivered.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(delivered.get(), 0u);
    EXPECT_EQ(text_of(factory_gone), "done");
    EXPECT_EQ(text_of(media_gone), "done");

    // The whole log is compared, not just its end: the instance is created after the teardown
    // began, deleted by its owner, and followed by the core's release.
    std::vector<engine_call> order;
    for (const controls::call_record& record : controls::calls()) {
        order.push_back(record.call);
    }
    EXPECT_EQ(order,
              (std::vector<engine_call>{engine_call::engine_create, engine_call::engine_destroy,
                                        engine_call::core_destroy}));
}

TEST_F(MediaFactoryMedia, ACreationAfterTheTeardownBeganFailsWithIssuerShuttingDown) {
    auto outcomes = run_on(*sdk_queue, [this] {
        // The raw pointer is taken before the move empties the member. Teardown and late creation
        // are issued in one SDK task, so no other task of that queue runs between them.
        media_factory* const closing = factory.get();
        std::vector<std::future<std::string>> watched;
        watched.push_back(
            media_test::watch(*sdk_queue, media_factory::destroy(std::move(factory))));
        watched.push_back(media_test::watch(
            *sdk_queue, closing->create_media("user-late", media_state{false, false}, *internal)));
        return watched;
    });
    // The late creation is at index 1 and the teardown at index 0. The teardown must still finish
    // although a creation was refused meanwhile.
    EXPECT_EQ(text_of(outcomes[1]), media_test::issuer_shutting_down);
    EXPECT_EQ(text_of(outcomes[0]), "done");
    EXPECT_TRUE(controls::calls(engine_call::engine_create).empty());
}

TEST_F(MediaFactoryMedia, TheServedMainLoopIsRunning) {
    EXPECT_TRUE(run_on(*sdk_queue, [this] { return factory->system_main_loop_running(); }));
}

/// The plug-in search looks beside a symbolic link to itself while this lives, where it fails
/// as a search no permission lets through would.
class unsearchable_plug_in_directory {
public:
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directories.
    unsearchable_plug_in_directory()
        : dir_(fs::temp_directory_path() / ("media-factory-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        // The link's target is its own path, so resolving something below it ends in a file system
        // error, not in a plain "not found".
        fs::create_directory_symlink(dir_ / "loop", dir_ / "loop");
        nuvik::assets_locator_hook::set(dir_ / "loop" / "libzarvo_parla_sdk.so");
    }
    ~unsearchable_plug_in_directory() {
        // The hook is cleared before the directory it points into is removed.
        nuvik::assets_locator_hook::clear();
        std::error_code ignored;
        // The overload with an error code is used because a destructor must not throw. The link
        // itself is removed, not followed.
        fs::remove_all(dir_, ignored);
    }

    // A copy would clear the hook and delete the directory while the other object still relies on
    // them.
    unsearchable_plug_in_directory(const unsearchable_plug_in_directory&) = delete;
    unsearchable_plug_in_directory& operator=(const unsearchable_plug_in_directory&) = delete;

private:
    fs::path dir_;
};

// The search runs on the SDK thread before the core starts: its error fails the creation as it
// is, no core is started, and the half-built factory takes its media thread down with it.
TEST(MediaFactoryCreation, APlugInSearchThatFailsFailsItAndLeavesNoMediaThread) {
    controls::reset();
    // Declared ahead of the queue, so the hook stays in place until the queue has been destroyed.
    const unsearchable_plug_in_directory search;
    std::unique_ptr<nuvik::task_queue> sdk_queue = nuvik::task_queue::create("nuviksdk");
    std::unique_ptr<nuvik::device_notifier> devices =
        run_on(*sdk_queue, [&] { return std::make_unique<nuvik::device_notifier>(*sdk_queue); });

    auto created = parla_test::start_on(
        *sdk_queue, [&] { return media_factory::create(*sdk_queue, *devices); });
    auto outcome = parla_test::await(created);
    if (outcome.resolved()) {
        ADD_FAILURE() << "created";
        // Taken down as the library would, so that the next checks still run.
        auto gone = run_on(*sdk_queue, [&] {
            return media_test::watch(*sdk_queue, media_factory::destroy(std::move(*outcome.value)));
        });
        // The text is not checked; the call is there to wait for the teardown before the queue
        // goes.
        text_of(gone);
    } else {
        // The error must still be the file system's own class, which shows that the factory did
        // not translate it.
        EXPECT_TRUE(parla_test::holds<fs::filesystem_error>(outcome.error))
            << parla_test::message_of(outcome.error);
    }
    EXPECT_TRUE(controls::calls(engine_call::core_create).empty());
    // The thread's exit is polled for, since the failure can be delivered before the thread has
    // disappeared from the process.
    EXPECT_TRUE(parla_test::wait_until([] {
        return parla_test::threads_named("nuvik_media") == 0;
    })) << "the media thread outlived the failed creation";

    // The notifier is reset on the queue it was built on, while that queue still runs.
    run_on(*sdk_queue, [&] { devices.reset(); });
    controls::reset();
}

}  // namespace
