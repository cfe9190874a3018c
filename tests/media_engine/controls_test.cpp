// The engine's test controls, and the engine's threads ending with its objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "media_engine/engine_fixture.hpp"

namespace media_engine_test {
namespace {

using namespace std::chrono_literals;
using testing::engine_call;

class EngineControls : public engine_fixture {};

TEST_F(EngineControls, ScriptedErrorsReachTheCallerUnchanged) {
    testing::throw_on_next(engine_call::set_mute, std::make_exception_ptr(std::logic_error("a")),
                           2);
    testing::throw_on_next(engine_call::create_answer, std::make_exception_ptr(7));
    EXPECT_THROW(engine->set_mute(true), std::logic_error);
    EXPECT_THROW(engine->set_mute(true), std::logic_error);
    engine->set_mute(true);  // the script is used up
    EXPECT_TRUE(testing::engine_state(engine_id)->muted);
    try {
        engine->create_answer();
        ADD_FAILURE() << "no exception";
    } catch (int value) {
        EXPECT_EQ(value, 7);  // not a standard exception, and not wrapped into one
    }

    testing::throw_on_next(engine_call::get_audio_levels,
                           std::make_exception_ptr(std::runtime_error("again")),
                           testing::every_call);
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(engine->get_audio_levels(), std::runtime_error);
    }
    testing::reset();
    EXPECT_NO_THROW(engine->get_audio_levels());
}

TEST(EngineControlsCoreStart, FailsTheNextCoreStartOnly) {
    testing::reset();
    device_recorder devices;
    testing::fail_core_start();
    try {
        internal::media_engine_base::create(devices, zarvo::parla::log_level::off, {});
        ADD_FAILURE() << "no exception";
    } catch (const internal::engine_error& e) {
        EXPECT_STREQ(e.what(), "Engine core failed to start");
    }
    EXPECT_EQ(testing::live_objects().cores, 0);
    EXPECT_EQ(testing::live_objects().threads, 0);

    testing::fail_core_start(std::make_exception_ptr(std::bad_alloc()));
    EXPECT_THROW(internal::media_engine_base::create(devices, zarvo::parla::log_level::off, {}),
                 std::bad_alloc);
    EXPECT_NE(internal::media_engine_base::create(devices, zarvo::parla::log_level::off, {}),
              nullptr);
}

TEST_F(EngineControls, HeldCallWaitsForItsRelease) {
    const testing::call_hold hold = testing::hold_next(engine_call::create_peer_connection);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        engine->create_peer_connection(false);
        returned = true;
    });
    ASSERT_TRUE(hold.wait_until_reached(2000ms));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    EXPECT_EQ(testing::engine_state(engine_id)->peer_connections_created, 0);
    hold.release();
    caller.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(testing::engine_state(engine_id)->peer_connections_created, 1);

    // The hold applied to one call only.
    engine->create_peer_connection(true);
    EXPECT_EQ(testing::engine_state(engine_id)->peer_connections_created, 2);
}

TEST_F(EngineControls, DroppedHoldReleasesItsCall) {
    auto hold = std::make_unique<testing::call_hold>(testing::hold_next(engine_call::set_mute));
    auto call = std::async(std::launch::async, [&] { engine->set_mute(true); });
    ASSERT_TRUE(hold->wait_until_reached(2000ms));
    hold.reset();
    EXPECT_EQ(call.wait_for(2000ms), std::future_status::ready);
}

TEST_F(EngineControls, LogsEveryCallWithItsThread) {
    engine->set_mute(true);
    std::thread other([&] { engine->set_remote_mute(false, "bob"); });
    const std::thread::id other_id = other.get_id();
    other.join();

    const auto mutes = testing::calls(engine_call::set_mute);
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_EQ(mutes[0].thread, std::this_thread::get_id());
    EXPECT_EQ(mutes[0].object, engine_id);
    EXPECT_EQ(mutes[0].arguments, "true");
    const auto remote = testing::calls(engine_call::set_remote_mute);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].thread, other_id);
    EXPECT_EQ(remote[0].arguments, "false, bob");

    // The fixture's creations come first, logged before their objects have an id.
    const auto all = testing::calls();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].call, engine_call::core_create);
    EXPECT_EQ(all[0].arguments, "3, , ");  // the level, then the two empty plug-in paths
    EXPECT_EQ(all[1].call, engine_call::engine_create);
    EXPECT_EQ(all[1].object, 0u);
    EXPECT_EQ(all[2].call, engine_call::set_mute);
    EXPECT_STREQ(testing::to_string(all[3].call), "set_remote_mute");

    engine.reset();
    const auto destroyed = testing::calls(engine_call::engine_destroy);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].object, engine_id);
}

TEST_F(EngineControls, FiresAnyCallbackOnDemand) {
    internal::ice_gathering_complete gathered{"pc", {{"0", 0, "candidate:x"}}};
    ASSERT_TRUE(testing::fire(engine_id, internal::session_error{"pc", "lost", 1}));
    ASSERT_TRUE(testing::fire(engine_id, gathered));
    ASSERT_TRUE(testing::fire(engine_id, internal::hmx_error{"pc", "codec"}));
    ASSERT_TRUE(testing::fire(engine_id, zarvo::parla::video_track_removed{}));
    ASSERT_TRUE(session.wait_for(4));
    const auto events = session.events();
    EXPECT_EQ(std::get<internal::session_error>(events[0].event).kind, 1);
    EXPECT_EQ(std::get<internal::ice_gathering_complete>(events[1].event).candidates[0].sdp,
              "candidate:x");
    EXPECT_EQ(std::get<internal::hmx_error>(events[2].event).description, "codec");
    EXPECT_TRUE(std::holds_alternative<zarvo::parla::video_track_removed>(events[3].event));
    EXPECT_NE(events[0].thread, std::this_thread::get_id());

    ASSERT_TRUE(testing::fire(zarvo::parla::audio_device_timeout_failure{}));
    ASSERT_TRUE(testing::fire(zarvo::parla::audio_device_removed{"gone"}));
    ASSERT_TRUE(devices.wait_for(2));
    EXPECT_EQ(std::get<zarvo::parla::audio_device_removed>(devices.events()[1].event).uid, "gone");

    EXPECT_FALSE(testing::fire(engine_id + 1000, internal::session_created{}));
}

TEST(EngineControlsLifetime, CountsWhatIsAlive) {
    testing::reset();
    device_recorder devices;
    session_recorder first_listener, second_listener;
    EXPECT_EQ(testing::live_objects().cores, 0);
    auto core = internal::media_engine_base::create(devices, zarvo::parla::log_level::off, {});
    auto first = internal::media_engine::create(core, first_listener, "u", true, false);
    auto second = internal::media_engine::create(core, second_listener, "u", false, false);
    auto dump = first->create_state_dump();

    const auto alive = testing::live_objects();
    EXPECT_EQ(alive.cores, 1);
    EXPECT_EQ(alive.engines, 2);
    EXPECT_EQ(alive.state_dumps, 1);
    EXPECT_EQ(alive.threads, 3);
    EXPECT_EQ(testing::live_engines().size(), 2u);
    EXPECT_TRUE(testing::live_core().has_value());

    first.reset();
    second.reset();
    EXPECT_EQ(testing::live_objects().threads, 1);
    core.reset();  // the engines held it; it goes with the last reference
    dump.reset();
    const auto gone = testing::live_objects();
    EXPECT_EQ(gone.cores, 0);
    EXPECT_EQ(gone.engines, 0);
    EXPECT_EQ(gone.state_dumps, 0);
    EXPECT_EQ(gone.threads, 0);
    EXPECT_FALSE(testing::live_core().has_value());
}

TEST(EngineControlsLifetime, EngineCreationNeedsARunningCore) {
    testing::reset();
    session_recorder listener;
    EXPECT_THROW(internal::media_engine::create(nullptr, listener, "u", false, false),
                 internal::engine_error);
}

/// A listener that is slow to return and notes any call made after its engine was deleted.
class slow_listener : public session_recorder {
public:
    void handle_event(internal::session_created&& event) override {
        entered = true;
        std::this_thread::sleep_for(30ms);
        late = late || deleted;
        session_recorder::handle_event(std::move(event));
    }
    void handle_event(internal::ice_gathering_complete&& event) override {
        late = late || deleted;
        session_recorder::handle_event(std::move(event));
    }

    std::atomic<bool> entered{false};
    std::atomic<bool> deleted{false};
    std::atomic<bool> late{false};
};

// Deleting an engine instance waits for the callback that runs, drops those still queued, and
// joins the thread: its listener may go right after.
TEST(EngineControlsLifetime, NoCallbackOutlivesItsEngine) {
    testing::reset();
    testing::configure({false, 10ms});
    device_recorder devices;
    auto core = internal::media_engine_base::create(devices, zarvo::parla::log_level::off, {});
    auto listener = std::make_unique<slow_listener>();
    auto engine = internal::media_engine::create(core, *listener, "u", true, false);
    engine->create_peer_connection(false);
    engine->set_remote_description(0, "offer", alice_and_bob_audio());
    engine->create_answer();  // gathering is due in 10 ms, behind the slow callback

    while (!listener->entered) {
        std::this_thread::yield();
    }
    engine.reset();
    listener->deleted = true;
    EXPECT_EQ(testing::live_objects().threads, 1);  // the core's only
    std::this_thread::sleep_for(40ms);
    EXPECT_FALSE(listener->late);
    EXPECT_TRUE(listener->of<internal::ice_gathering_complete>().empty());
    listener.reset();
    testing::reset();
}

}  // namespace
}  // namespace media_engine_test
