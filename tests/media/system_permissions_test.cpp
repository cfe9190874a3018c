// Microphone and camera permissions over the platform seam: what each platform answer gives,
// what is kept, where answers arrive, and what the destruction of the object leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/media/system_permissions.hpp"
#include "internal/nuvik/media/system_permissions_hook.hpp"
#include "media/media_test_support.hpp"
#include "media_engine/recording_listeners.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/media_engine_base.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

using namespace std::chrono_literals;
namespace hook = nuvik::system_permissions_hook;
namespace controls = zarvo::parla::internal::testing;
using hook::prompt_answer;
using media_test::text_of;
using nuvik::system_permissions;
using parla_test::run_on;
using parla_test::wait_until;
using kind = system_permissions::permissions;
using zarvo::parla::internal::media_state;

/// Whether `result` completes inside the attaching call, as an answer that needs no queue does.
bool completes_at_once(nuvik::async_result<void>&& result) {
    // Shared: a result that completes later still finds it.
    auto completed = std::make_shared<bool>(false);
    std::move(result)
        .then([completed] { *completed = true; })
        .on_error([completed](std::exception_ptr&&) { *completed = true; });
    return *completed;
}

class SystemPermissions : public ::testing::Test {
protected:
    void SetUp() override {
        controls::reset();
        permissions = make_permissions();
    }

    void TearDown() override {
        destroy_permissions();
        media_queue.reset();
        sdk_queue.reset();
        controls::reset();
    }

    std::unique_ptr<system_permissions> make_permissions() {
        return run_on(*sdk_queue, [this] {
            return std::make_unique<system_permissions>(*sdk_queue, *media_queue);
        });
    }

    void destroy_permissions() {
        run_on(*sdk_queue, [this] { permissions.reset(); });
    }

    std::future<std::string> request(kind asked) {
        return run_on(*sdk_queue, [this, asked] {
            return media_test::watch(*sdk_queue, permissions->request_access(asked));
        });
    }

    std::future<std::string> request(media_state state) {
        return run_on(*sdk_queue, [this, state] {
            return media_test::watch(*sdk_queue, permissions->request_access(state));
        });
    }

    std::optional<bool> cached(kind asked) {
        return run_on(*sdk_queue,
                      [this, asked] { return permissions->get_current_permissions(asked); });
    }

    /// Waits until what the media queue, then the SDK queue, were given so far has run.
    void settle() {
        run_on(*media_queue, [] {});
        run_on(*sdk_queue, [] {});
    }

    media_test::permission_hook_scope platform;
    std::unique_ptr<nuvik::task_queue> sdk_queue = nuvik::task_queue::create("nuviksdk");
    std::unique_ptr<nuvik::task_queue> media_queue = nuvik::task_queue::create("nuvik_media");
    std::unique_ptr<system_permissions> permissions;
};

struct platform_case {
    const char* name;
    int status;
    prompt_answer prompt;
    bool granted;                // the outcome of each of two requests
    std::optional<bool> cached;  // after the first
    int asks;                    // after the second
};

// Statuses: 0 not determined (the prompt answers), 1 restricted, 2 denied, 3 authorised; any
// other value counts as no answer, like restricted.
const platform_case platform_cases[] = {
    {"Authorised", 3, prompt_answer::grant, true, true, 1},
    {"Denied", 2, prompt_answer::grant, false, false, 1},
    {"RestrictedIsAskedAgain", 1, prompt_answer::grant, false, std::nullopt, 2},
    {"PromptGranted", 0, prompt_answer::grant, true, true, 1},
    {"PromptRefused", 0, prompt_answer::refuse, false, false, 1},
    {"UnknownStatusIsNoAnswer", 4, prompt_answer::grant, false, std::nullopt, 2},
    {"NegativeStatusIsNoAnswer", -1, prompt_answer::grant, false, std::nullopt, 2},
};

TEST_F(SystemPermissions, EachPlatformAnswerGivesItsOutcomeAndCache) {
    for (const platform_case& c : platform_cases) {
        for (const kind asked : {kind::microphone, kind::camera}) {
            SCOPED_TRACE(std::string(c.name) +
                         (asked == kind::microphone ? " microphone" : " camera"));
            hook::clear();
            hook::set(asked, c.status, c.prompt);
            destroy_permissions();
            permissions = make_permissions();
            const std::string expected =
                c.granted ? "done"
                          : (asked == kind::microphone ? media_test::denied_microphone
                                                       : media_test::denied_camera);
            auto first = request(asked);
            EXPECT_EQ(text_of(first), expected);
            EXPECT_EQ(cached(asked), c.cached);
            auto second = request(asked);
            EXPECT_EQ(text_of(second), expected);
            EXPECT_EQ(hook::asks(asked), c.asks);
            const kind other = asked == kind::microphone ? kind::camera : kind::microphone;
            EXPECT_EQ(cached(other), std::nullopt);
            EXPECT_EQ(hook::asks(other), 0);
        }
    }
}

// Linux has no capture permissions: without the seam every kind is authorised.
TEST_F(SystemPermissions, WithoutTheSeamBothKindsAreAuthorised) {
    auto both = request(media_state{true, true});
    EXPECT_EQ(text_of(both), "done");
    EXPECT_EQ(cached(kind::microphone), true);
    EXPECT_EQ(cached(kind::camera), true);
    EXPECT_EQ(hook::asks(kind::microphone), 1);
    EXPECT_EQ(hook::asks(kind::camera), 1);
}

// An immediate platform answer still comes back through a posted delivery; a cached one does
// not need the media queue at all.
TEST_F(SystemPermissions, OnlyUncachedAnswersTravelThroughTheQueues) {
    const bool first_at_once = run_on(*sdk_queue, [this] {
        return completes_at_once(permissions->request_access(kind::microphone));
    });
    EXPECT_FALSE(first_at_once);
    ASSERT_TRUE(wait_until([this] { return cached(kind::microphone) == true; }));

    std::promise<void> unblock;
    media_queue->post([gate = unblock.get_future().share()] { gate.wait(); });
    const bool cached_at_once = run_on(*sdk_queue, [this] {
        return completes_at_once(permissions->request_access(kind::microphone));
    });
    unblock.set_value();
    EXPECT_TRUE(cached_at_once);
    EXPECT_EQ(hook::asks(kind::microphone), 1);
}

TEST_F(SystemPermissions, APromptAnsweredLaterFromAnotherThreadArrivesOnTheSdkThread) {
    hook::set(kind::camera, 0, prompt_answer::later);
    auto answer = request(kind::camera);
    ASSERT_TRUE(wait_until([] { return hook::held_prompts(kind::camera) == 1; }));
    settle();
    EXPECT_TRUE(media_test::still_pending(answer));
    EXPECT_EQ(cached(kind::camera), std::nullopt);

    std::thread user([] { EXPECT_TRUE(hook::answer_prompt(kind::camera, true)); });
    user.join();
    EXPECT_EQ(text_of(answer), "done");
    EXPECT_EQ(cached(kind::camera), true);
}

// Destruction cancels what waits for an answer; an answer given afterwards changes nothing.
TEST_F(SystemPermissions, DestructionCancelsPendingRequestsAndIgnoresLaterAnswers) {
    hook::set(kind::microphone, 0, prompt_answer::never);
    hook::set(kind::camera, 0, prompt_answer::later);
    auto microphone = request(kind::microphone);
    auto camera = request(kind::camera);
    ASSERT_TRUE(wait_until(
        [] { return hook::asks(kind::microphone) == 1 && hook::held_prompts(kind::camera) == 1; }));
    settle();
    EXPECT_TRUE(media_test::still_pending(microphone));
    EXPECT_TRUE(media_test::still_pending(camera));

    destroy_permissions();
    EXPECT_EQ(text_of(microphone), media_test::cancelled_request);
    EXPECT_EQ(text_of(camera), media_test::cancelled_request);
    std::thread user([] { EXPECT_TRUE(hook::answer_prompt(kind::camera, true)); });
    user.join();
    settle();  // a delivery, had the answer posted one, would have run by now
}

// Requests are not shared: each asks, each answer is delivered and cached, the later last.
TEST_F(SystemPermissions, TwoRequestsForOneKindEachAskThePlatform) {
    hook::set(kind::microphone, 0, prompt_answer::later);
    auto first = request(kind::microphone);
    auto second = request(kind::microphone);
    ASSERT_TRUE(wait_until([] { return hook::held_prompts(kind::microphone) == 2; }));
    EXPECT_EQ(hook::asks(kind::microphone), 2);
    ASSERT_TRUE(hook::answer_prompt(kind::microphone, true));
    EXPECT_EQ(text_of(first), "done");
    ASSERT_TRUE(hook::answer_prompt(kind::microphone, false));
    EXPECT_EQ(text_of(second), media_test::denied_microphone);
    EXPECT_EQ(cached(kind::microphone), false);
}

TEST_F(SystemPermissions, MicrophoneRefusedAndCameraGrantedFailsWithTheMicrophone) {
    hook::set(kind::microphone, 2);
    hook::set(kind::camera, 3);
    auto both = request(media_state{true, true});
    EXPECT_EQ(text_of(both), media_test::denied_microphone);
    EXPECT_EQ(cached(kind::microphone), false);
    EXPECT_EQ(cached(kind::camera), true);
}

// The camera is asked without waiting for the microphone's answer; the joined result fails
// with the refusal that came last.
TEST_F(SystemPermissions, BothKindsAreAskedSideBySide) {
    hook::set(kind::microphone, 0, prompt_answer::later);
    hook::set(kind::camera, 0, prompt_answer::later);
    auto both = request(media_state{true, true});
    ASSERT_TRUE(wait_until([] {
        return hook::held_prompts(kind::microphone) == 1 && hook::held_prompts(kind::camera) == 1;
    }));
    ASSERT_TRUE(hook::answer_prompt(kind::microphone, false));
    settle();
    EXPECT_TRUE(media_test::still_pending(both));
    ASSERT_TRUE(hook::answer_prompt(kind::camera, false));
    EXPECT_EQ(text_of(both), media_test::denied_camera);

    const bool none_at_once = run_on(*sdk_queue, [this] {
        return completes_at_once(permissions->request_access(media_state{false, false}));
    });
    EXPECT_TRUE(none_at_once);
    EXPECT_EQ(hook::asks(kind::microphone), 1);
    EXPECT_EQ(hook::asks(kind::camera), 1);
}

// The platform step runs after the object is gone: it touches only its own request (the
// address sanitizer reports any other access).
TEST_F(SystemPermissions, APlatformStepStillQueuedAtDestructionRunsHarmlessly) {
    media_engine_test::device_recorder devices;
    auto core = run_on(*media_queue, [&devices] {
        return zarvo::parla::internal::media_engine_base::create(devices,
                                                                 zarvo::parla::log_level::off, {});
    });
    const controls::call_hold hold = controls::hold_next(controls::engine_call::get_audio_devices);
    media_queue->post([&core] { core->get_audio_devices(); });
    ASSERT_TRUE(hold.wait_until_reached(5000ms));

    auto microphone = request(kind::microphone);
    destroy_permissions();
    EXPECT_EQ(text_of(microphone), media_test::cancelled_request);
    EXPECT_EQ(hook::asks(kind::microphone), 0) << "the step has not run yet";
    hold.release();
    settle();
    EXPECT_EQ(hook::asks(kind::microphone), 1);
    run_on(*media_queue, [&core] { core.reset(); });
}

}  // namespace
