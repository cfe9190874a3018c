// The engine's test controls, and the engine's threads ending with its objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "media_engine/engine_fixture.hpp"

namespace media_engine_test {
namespace {

using namespace std::chrono_literals;
using testing::engine_call;

// The fixture supplies a running core and one engine per test, and has already put their two
// creation calls in the log before a test body starts.
class EngineControls : public engine_fixture {};

TEST_F(EngineControls, ScriptedErrorsReachTheCallerUnchanged) {
    // The last argument is the number of calls the error applies to: with 2, the first two
    // `set_mute` calls throw and the third runs normally.
    testing::throw_on_next(engine_call::set_mute, std::make_exception_ptr(std::logic_error("a")),
                           2);
    // Any throwable value can be scripted. An `int` shows that the error is passed through even
    // when it has no `std::exception` base.
    testing::throw_on_next(engine_call::create_answer, std::make_exception_ptr(7));
    EXPECT_THROW(engine->set_mute(true), std::logic_error);
    EXPECT_THROW(engine->set_mute(true), std::logic_error);
    engine->set_mute(true);  // the script is used up
    // The state shows that the third call did its real work, rather than merely not throwing.
    EXPECT_TRUE(testing::engine_state(engine_id)->muted);
    try {
        // No offer was applied, so the engine itself would refuse this call with an
        // `engine_error`. Catching the `int` shows that the script acts ahead of that check.
        engine->create_answer();
        // Without this line, a call that returned normally would skip the handler and the test
        // would pass.
        ADD_FAILURE() << "no exception";
    } catch (int value) {
        EXPECT_EQ(value, 7);  // not a standard exception, and not wrapped into one
    }

    // With `every_call` the error has no count to use up, so the loop sees it three times and
    // `reset` is what ends it.
    testing::throw_on_next(engine_call::get_audio_levels,
                           std::make_exception_ptr(std::runtime_error("again")),
                           testing::every_call);
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(engine->get_audio_levels(), std::runtime_error);
    }
    // `reset` drops the script but leaves the fixture's engine alive, so the same object answers
    // the next call.
    testing::reset();
    EXPECT_NO_THROW(engine->get_audio_levels());
}

TEST_F(EngineControls, ScriptedResultsAreReturnedAsGivenAndTheCallsStillLogged) {
    internal::telemetry_data sample;
    // One report has JSON text and the other an empty string, so the comparison below also notices
    // an empty entry being dropped.
    sample.stats = {{"RTCPeer-1", R"([{"type":"track"}])"}, {"empty", ""}};
    // The second alarm has a negative kind, which must come back as it is, without being checked
    // or clamped.
    sample.alarms = {{2, 7}, {-1, 3}};
    sample.devices.audio_input_label = "mic";
    sample.hmx_stats = "null";
    testing::script_next(engine_call::get_telemetry_stats, sample, 2);
    // This script waits while the telemetry calls below run: scripts of different operations do
    // not use each other up.
    testing::script_next(engine_call::get_audio_levels,
                         std::vector<zarvo::parla::audio_level>{{"bob", 0.5f}});
    for (int i = 0; i < 2; ++i) {
        const internal::telemetry_data got = engine->get_telemetry_stats({"alice", "carol"});
        EXPECT_EQ(got.stats, sample.stats);
        // A fatal check, because reading `alarms[1]` from a shorter vector would be undefined
        // behaviour.
        ASSERT_EQ(got.alarms.size(), 2u);
        EXPECT_EQ(got.alarms[1].kind, -1);
        EXPECT_EQ(got.alarms[1].value, 3);
        EXPECT_EQ(got.devices.audio_input_label, "mic");
        EXPECT_EQ(got.hmx_stats, "null");
    }
    // Third call against a script made for two, so the engine builds the sample itself.
    const internal::telemetry_data own = engine->get_telemetry_stats({"dave"});
    EXPECT_EQ(own.hmx_stats, "");  // the script is used up: the engine's own sample
    EXPECT_FALSE(own.stats.empty());

    const auto levels = engine->get_audio_levels();
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].participant_id, "bob");
    // The levels were scripted for one call. The second call falls back to the engine's own list,
    // which starts with the fixture's user.
    EXPECT_EQ(engine->get_audio_levels()[0].participant_id, "local-user");

    std::vector<std::string> asked;
    // Scripted and unscripted calls are logged alike: two scripted ones for alice and carol, then
    // the engine's own for dave, in call order.
    for (const auto& record : testing::calls(engine_call::get_telemetry_stats)) {
        asked.push_back(record.arguments);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"[alice, carol]", "[alice, carol]", "[dave]"}));
}

TEST_F(EngineControls, ScriptedStateDumpsHoldExactlyTheirBytesOrNothing) {
    // Zero bytes at the start and in the middle would cut the data short if it were handled as a C
    // string. 255 checks the top of the byte range.
    const std::vector<std::uint8_t> bytes = {0, 'P', 'K', 0, 255};
    testing::script_next(engine_call::create_state_dump, testing::scripted_state_dump{bytes});
    // An empty vector scripts a dump object of size zero, while the default-constructed value
    // below scripts a null result. The two must stay distinct.
    testing::script_next(engine_call::create_state_dump,
                         testing::scripted_state_dump{std::vector<std::uint8_t>{}});
    testing::script_next(engine_call::create_state_dump, testing::scripted_state_dump{});

    const auto first = engine->create_state_dump();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(first->data(), first->data() + first->size()), bytes);
    const auto empty = engine->create_state_dump();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size(), 0u);
    // `first` and `empty` are both still held here, so the count is 2. A null result creates no
    // object, so the count stays at 2 after the next call.
    EXPECT_EQ(testing::live_objects().state_dumps, 2);
    EXPECT_EQ(engine->create_state_dump(), nullptr);
    EXPECT_EQ(testing::live_objects().state_dumps, 2);
    EXPECT_GT(engine->create_state_dump()->size(), 0u);  // the engine's own archive again
}

TEST_F(EngineControls, ScriptsOfOneOperationApplyInTheOrderTheyWereMade) {
    // Four entries are queued for one operation: an error, a result, a hold and another result.
    // The four calls below must meet them in exactly that order.
    testing::throw_on_next(engine_call::get_audio_levels,
                           std::make_exception_ptr(std::runtime_error("first")));
    testing::script_next(engine_call::get_audio_levels,
                         std::vector<zarvo::parla::audio_level>{{"scripted", 1.0f}});
    // The hold takes a place in the queue like the other scripts. It delays the third call but
    // gives it no result, so that call returns the engine's own levels.
    const testing::call_hold hold = testing::hold_next(engine_call::get_audio_levels);
    // Queued behind the hold, so it belongs to the fourth call. The empty list also tells it apart
    // from the engine's own, which names the local user.
    testing::script_next(engine_call::get_audio_levels, std::vector<zarvo::parla::audio_level>{});

    EXPECT_THROW(engine->get_audio_levels(), std::runtime_error);
    EXPECT_EQ(engine->get_audio_levels().at(0).participant_id, "scripted");
    std::atomic<bool> returned{false};
    // The third call blocks until it is released, so it needs its own thread while this one checks
    // the hold and releases it.
    std::thread caller([&] {
        EXPECT_EQ(engine->get_audio_levels().at(0).participant_id, "local-user");
        returned = true;
    });
    ASSERT_TRUE(hold.wait_until_reached(2000ms));
    EXPECT_FALSE(returned);
    // This must come before `join`: the caller cannot finish while the hold is in force, and
    // joining first would wait forever.
    hold.release();
    caller.join();
    EXPECT_TRUE(engine->get_audio_levels().empty());
}

TEST_F(EngineControls, AScriptedResultThatDoesNotFitItsCallIsRefused) {
    // Each row pairs an operation with a result type that its call does not return.
    // `scripted_result` accepts several types, so the mismatch is found at run time.
    const struct {
        engine_call call;
        testing::scripted_result result;
    } refused[] = {
        {engine_call::get_audio_levels, internal::telemetry_data{}},
        {engine_call::get_telemetry_stats, testing::scripted_state_dump{}},
        {engine_call::create_state_dump, std::vector<zarvo::parla::audio_level>{}},
        {engine_call::create_answer, testing::scripted_state_dump{}},
    };
    for (const auto& row : refused) {
        // The refusal comes when the script is made, not later when the engine is called. The
        // streamed name tells which row failed.
        EXPECT_THROW(testing::script_next(row.call, row.result), std::invalid_argument)
            << testing::to_string(row.call);
    }
    EXPECT_EQ(engine->get_audio_levels().at(0).participant_id, "local-user");  // nothing queued
}

TEST(EngineControlsCoreStart, FailsTheNextCoreStartOnly) {
    // This test has no fixture, which would already have started a core, so it clears the controls
    // itself.
    testing::reset();
    device_recorder devices;
    // With no argument the start fails with the engine's own `engine_error`. The second use below
    // passes an exception, which comes out with its own type.
    testing::fail_core_start();
    try {
        internal::media_engine_base::create(devices, zarvo::parla::log_level::off, {});
        ADD_FAILURE() << "no exception";
    } catch (const internal::engine_error& e) {
        EXPECT_STREQ(e.what(), "Engine core failed to start");
    }
    // A start that fails must leave nothing behind, neither a counted core nor its thread.
    EXPECT_EQ(testing::live_objects().cores, 0);
    EXPECT_EQ(testing::live_objects().threads, 0);

    testing::fail_core_start(std::make_exception_ptr(std::bad_alloc()));
    EXPECT_THROW(internal::media_engine_base::create(devices, zarvo::parla::log_level::off, {}),
                 std::bad_alloc);
    // Both scripted failures were used up by the two attempts above, so the third start succeeds.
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
    // Gives a call that was not really held time to finish, so that the `returned` check below
    // means something.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    // The hold stops the call before it does its work: the count is still 0 here and becomes 1
    // after the release.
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
    // Kept on the heap so that the test can destroy the hold at a chosen moment, before the end of
    // the scope.
    auto hold = std::make_unique<testing::call_hold>(testing::hold_next(engine_call::set_mute));
    auto call = std::async(std::launch::async, [&] { engine->set_mute(true); });
    ASSERT_TRUE(hold->wait_until_reached(2000ms));
    // No `release` is called: destroying the hold has to let the waiting call go on.
    hold.reset();
    // `ready` rather than `timeout` shows that `set_mute` returned after its hold was gone.
    EXPECT_EQ(call.wait_for(2000ms), std::future_status::ready);
}

TEST_F(EngineControls, LogsEveryCallWithItsThread) {
    engine->set_mute(true);
    std::thread other([&] { engine->set_remote_mute(false, "bob"); });
    // Read before `join`, because a joined `std::thread` reports the id of no thread.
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
    // Two creations from the fixture plus the two calls above. The order is fixed because
    // `set_mute` returned before the other thread was started.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].call, engine_call::core_create);
    EXPECT_EQ(all[0].arguments, "3, , ");  // the level, then the two empty plug-in paths
    EXPECT_EQ(all[1].call, engine_call::engine_create);
    EXPECT_EQ(all[1].object, 0u);
    EXPECT_EQ(all[2].call, engine_call::set_mute);
    EXPECT_STREQ(testing::to_string(all[3].call), "set_remote_mute");

    // The deletion is logged under the engine's id. `TearDown` resets the pointer again, which
    // does nothing on an empty one.
    engine.reset();
    const auto destroyed = testing::calls(engine_call::engine_destroy);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].object, engine_id);
}

TEST_F(EngineControls, LogsHowLongEachCallRanUntilItReturnedOrThrew) {
    // The fixture's creations have ended: they ran at least as long as starting their threads.
    for (const testing::call_record& created : testing::calls()) {
        EXPECT_GT(created.duration.count(), 0) << testing::to_string(created.call);
    }

    const testing::call_hold hold = testing::hold_next(engine_call::set_mute);
    std::thread caller([&] { engine->set_mute(true); });
    ASSERT_TRUE(hold.wait_until_reached(2000ms));
    // The record is written when the call begins, and its duration is filled in when the call
    // ends. While the call is held it therefore exists with a duration of 0.
    EXPECT_EQ(testing::calls(engine_call::set_mute).at(0).duration.count(), 0)
        << "a call under way has no duration yet";
    // The call stays held for at least these 20 ms, which the check after `join` expects to find
    // in its duration.
    std::this_thread::sleep_for(20ms);
    hold.release();
    caller.join();
    // The held time belongs to the call.
    EXPECT_GE(testing::calls(engine_call::set_mute).at(0).duration, 20ms);

    // A call that ends by throwing must get a duration too. This one throws a scripted error, and
    // the next is refused by the engine itself.
    testing::throw_on_next(engine_call::set_output_mute,
                           std::make_exception_ptr(std::runtime_error("refused")));
    EXPECT_THROW(engine->set_output_mute(true), std::runtime_error);
    EXPECT_THROW(engine->set_remote_description(0, "offer", "v=0"), internal::engine_error)
        << "no peer connection";
    EXPECT_GT(testing::calls(engine_call::set_output_mute).at(0).duration.count(), 0);
    EXPECT_GT(testing::calls(engine_call::set_remote_description).at(0).duration.count(), 0);

    // A call that ends after a reset writes into no record of the new log.
    const testing::call_hold second = testing::hold_next(engine_call::set_mute);
    std::thread late([&] { engine->set_mute(false); });
    ASSERT_TRUE(second.wait_until_reached(2000ms));
    // Clears the log while `late` is still inside its call, so the record made for that call is
    // gone before the call ends.
    testing::reset();
    // Puts one record into the new log before the late call ends. If that call wrote its ending
    // into the new log, this is where it could land.
    engine->set_output_mute(false);
    second.release();
    late.join();
    const std::vector<testing::call_record> after = testing::calls();
    // The late `set_mute` must not appear again: the one record belongs to the call made after the
    // reset.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].call, engine_call::set_output_mute);

    engine.reset();
    const auto destroyed = testing::calls(engine_call::engine_destroy);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_GT(destroyed[0].duration.count(), 0) << "ended once its thread was joined";
}

TEST_F(EngineControls, FiresAnyCallbackOnDemand) {
    internal::ice_gathering_complete gathered{"pc", {{"0", 0, "candidate:x"}}};
    // An event can be fired without a peer connection. The fixture has caused no session events so
    // far, so the four fired here have the indices 0 to 3.
    ASSERT_TRUE(testing::fire(engine_id, internal::session_error{"pc", "lost", 1}));
    ASSERT_TRUE(testing::fire(engine_id, gathered));
    ASSERT_TRUE(testing::fire(engine_id, internal::hmx_error{"pc", "codec"}));
    ASSERT_TRUE(testing::fire(engine_id, zarvo::parla::video_track_removed{}));
    // The events arrive on another thread, so the test waits for all four before it reads them.
    ASSERT_TRUE(session.wait_for(4));
    const auto events = session.events();
    EXPECT_EQ(std::get<internal::session_error>(events[0].event).kind, 1);
    EXPECT_EQ(std::get<internal::ice_gathering_complete>(events[1].event).candidates[0].sdp,
              "candidate:x");
    EXPECT_EQ(std::get<internal::hmx_error>(events[2].event).description, "codec");
    EXPECT_TRUE(std::holds_alternative<zarvo::parla::video_track_removed>(events[3].event));
    EXPECT_NE(events[0].thread, std::this_thread::get_id());

    // Without an engine id the event goes to the core's device listener instead of a session
    // listener.
    ASSERT_TRUE(testing::fire(zarvo::parla::audio_device_timeout_failure{}));
    ASSERT_TRUE(testing::fire(zarvo::parla::audio_device_removed{"gone"}));
    ASSERT_TRUE(devices.wait_for(2));
    EXPECT_EQ(std::get<zarvo::parla::audio_device_removed>(devices.events()[1].event).uid, "gone");

    // No live engine has this id, so `fire` reports false instead of delivering the event.
    EXPECT_FALSE(testing::fire(engine_id + 1000, internal::session_created{}));
}

TEST(EngineControlsLifetime, CountsWhatIsAlive) {
    testing::reset();
    device_recorder devices;
    // Declared before the core and the engines, so the listeners are destroyed after the objects
    // that report to them.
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
    // One thread for the core and one for each of the two engines.
    EXPECT_EQ(alive.threads, 3);
    EXPECT_EQ(testing::live_engines().size(), 2u);
    EXPECT_TRUE(testing::live_core().has_value());

    first.reset();
    second.reset();
    // Each engine took its thread with it, which leaves the core's.
    EXPECT_EQ(testing::live_objects().threads, 1);
    core.reset();  // the engines held it; it goes with the last reference
    // The dump is released after the engine that made it, so the two lifetimes are independent.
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
    // A null core is refused with an `engine_error`, so a caller can handle it like other engine
    // failures.
    EXPECT_THROW(internal::media_engine::create(nullptr, listener, "u", false, false),
                 internal::engine_error);
}

/// A listener that is slow to return and notes any call made after its engine was deleted.
class slow_listener : public session_recorder {
public:
    void handle_event(internal::session_created&& event) override {
        // Set before the sleep, so the test can delete the engine while this callback is still
        // running.
        entered = true;
        std::this_thread::sleep_for(30ms);
        // Checked after the sleep, to notice a deletion that finished while the callback was still
        // running. Once set, `late` stays set.
        late = late || deleted;
        session_recorder::handle_event(std::move(event));
    }
    void handle_event(internal::ice_gathering_complete&& event) override {
        late = late || deleted;
        session_recorder::handle_event(std::move(event));
    }

    // Atomic because the engine's thread and the test's thread both use these flags without a
    // lock.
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
    // Held by pointer so that the test can destroy the listener before the core and before the end
    // of the scope.
    auto listener = std::make_unique<slow_listener>();
    auto engine = internal::media_engine::create(core, *listener, "u", true, false);
    // Causes the `session_created` event, whose handler sleeps for 30 ms and so keeps the engine's
    // thread busy.
    engine->create_peer_connection(false);
    engine->set_remote_description(0, "offer", alice_and_bob_audio());
    engine->create_answer();  // gathering is due in 10 ms, behind the slow callback

    // Deleting the engine before the callback had begun would test only the dropping of queued
    // events, not the waiting for a running one.
    while (!listener->entered) {
        std::this_thread::yield();
    }
    engine.reset();
    // Set once the deletion has returned. If the deletion did not wait, the sleeping callback
    // would see this flag and set `late`.
    listener->deleted = true;
    EXPECT_EQ(testing::live_objects().threads, 1);  // the core's only
    // Longer than the 10 ms gathering delay and the 30 ms callback, so an event that survived the
    // deletion would have time to show up.
    std::this_thread::sleep_for(40ms);
    EXPECT_FALSE(listener->late);
    // The gathering event was due while the slow callback ran, and had to be dropped with the
    // engine rather than delivered.
    EXPECT_TRUE(listener->of<internal::ice_gathering_complete>().empty());
    listener.reset();
    // Puts the configured delay back to its default, so that later tests do not inherit it.
    testing::reset();
}

}  // namespace
}  // namespace media_engine_test
