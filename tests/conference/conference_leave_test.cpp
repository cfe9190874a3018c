// Leaving a conference object, the service's end of it, its media shutdown and the state dump's
// upload, against the local service and the engine stand-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conference/conference_object_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/spatial_audio.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

using nuvik::LeaveConferenceReason;
using parla_test::dump_sink_state;

// The zero timeout makes this a poll: false means only that the result has not settled yet. A test
// that expects false therefore first lets the conference's queue catch up, or holds the step the
// result depends on; otherwise the check could pass merely by coming too early.
bool ready(std::future<outcome<void>>& f) {
    return f.wait_for(0s) == std::future_status::ready;
}

// Tests drive the conference from their own thread but touch it through tasks on its queue:
// start_on gives a future to await later, run_on returns the task's result. The sink state is kept
// here, outside the conference, so uploads can still be counted after a leave has cleared the
// object.
class ConferenceLeave : public parla_test::ConferenceObjectFixture {
protected:
    /// Runs the media shutdown, as a join's failure path or a running teardown ends.
    void shut_media_down() {
        // A fatal assertion in a void helper returns from the helper alone, so the calling test
        // carries on after a failure here.
        auto done = start_on(queue(), [this] { return object().shutdown_media(); });
        ASSERT_TRUE(await(done).resolved());
    }

    /// Joined with an HMX flag, a statistics factory and a sink as given.
    seam::setup with_dump(bool hmx, bool factory, bool sink) {
        seam::setup wanted;
        wanted.hmx = hmx;
        wanted.stats_factory = factory;
        if (sink) {
            wanted.dump_sink = parla_test::dump_sink_of(dumps_);
        }
        return wanted;
    }

    // Returns a copy taken on the queue, so a test compares a fixed list. The list is not cleared
    // between conferences that share the sink, so counts add up over a test.
    std::vector<std::size_t> dumps_uploaded() {
        return run_on(queue(), [this] { return dumps_->sizes; });
    }

    /// Records each `conference_media_destroyed` as "<id> <flag>".
    void record_media_destroyed() {
        on_internal_event<nuvik::conference_media_destroyed>(
            [events = events_](const nuvik::conference_media_destroyed& e) {
                events->add(e.conference_id + (e.destroyed_by_server ? " true" : " false"));
            });
    }

    const std::shared_ptr<dump_sink_state> dumps_ = std::make_shared<dump_sink_state>();
};

// Three paths show here: an idle conference resolves the leave without a request, a joined one
// posts one request however many leaves are asked for, and the other states queue the leaves until
// the media has shut down and post nothing.
TEST_F(ConferenceLeave, LeavesByState) {
    struct row {
        State state;
        int leaves;   // leaves asked for, one after the other
        bool queued;  // they wait for a media shutdown
        std::size_t posted;
    };
    const std::vector<row> rows = {
        {State::idle, 1, false, 0},         {State::joined, 1, false, 1},
        {State::joined, 2, false, 1},       {State::joining, 2, true, 0},
        {State::join_accepted, 1, true, 0}, {State::leaving, 1, true, 0},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(testing::Message()
                     << "state " << each.state << ", " << each.leaves << " leaves");
        seam::setup wanted;
        wanted.state = each.state;
        wanted.media = each.state != State::idle;
        enter(std::move(wanted));
        // Requests accumulate over the rows, so a row is judged by its increase. The three rows
        // before the first joining one post 0, 1 and 1, so that row starts from 2 and must still
        // find 2.
        const std::size_t before = leaves_sent().size();
        std::vector<std::future<outcome<void>>> leaves;
        for (int i = 0; i < each.leaves; ++i) {
            // Only the first leave carries hmx_error. With two leaves on a joined conference, a
            // posted body of hmxError shows that the first one's reason was sent and the second
            // joined the leave already under way.
            leaves.push_back(start_leave(i == 0 ? LeaveConferenceReason::hmx_error
                                                : LeaveConferenceReason::hang_up));
        }
        if (each.queued) {
            // An empty task that is waited for gives the leave tasks queued before it their turn,
            // so the futures are checked after the leaves have really started.
            run_on(queue(), [] {});
            for (auto& leave : leaves) {
                EXPECT_FALSE(ready(leave));
            }
            EXPECT_EQ(run_on(queue(), [this] { return seam::queued_leaves(object()); }),
                      static_cast<std::size_t>(each.leaves));
            // A join in progress gives up at its next step.
            EXPECT_EQ(run_on(queue(),
                             [this] {
                                 // The exception becomes text inside the task, so the comparison
                                 // happens on the test's thread. The "no throw" text makes a
                                 // missing exception fail the comparison instead of passing
                                 // unnoticed.
                                 try {
                                     object().throw_if_pending_leave();
                                     return std::string("no throw");
                                 } catch (const zarvo::parla::async_operation_canceled& e) {
                                     return std::string(e.what());
                                 }
                             }),
                      "Operation canceled: Leaving conference on request");
            // The seam only sets the state, so no join or teardown is running that would end the
            // media. This shutdown stands in for it, and the queued leaves awaited below resolve
            // through it.
            shut_media_down();
        }
        for (auto& leave : leaves) {
            const outcome<void> ended = await(leave);
            EXPECT_TRUE(ended.resolved()) << message_of(ended.error);
        }
        const auto posted = leaves_sent();
        ASSERT_EQ(posted.size(), before + each.posted);
        if (each.posted == 1) {
            EXPECT_EQ(posted.back(), leave_body("hmxError"));
        }
        EXPECT_EQ(state_of(), State::idle);
        EXPECT_FALSE(holds_media());
        EXPECT_TRUE(engine::live_engines().empty());
    }
}

TEST_F(ConferenceLeave, SpatialAudioStyleIsTheManagersUntilTheLeave) {
    const auto style = [this] {
        return run_on(queue(), [this] { return object().spatial_audio_style(); });
    };
    EXPECT_EQ(style(), zarvo::parla::spatial_audio_style::disabled);
    seam::setup wanted;
    wanted.spatial_audio_manager = true;
    enter(std::move(wanted));
    EXPECT_EQ(style(), zarvo::parla::spatial_audio_style::individual);
    // The manager goes before the leave request is posted.
    const local_service::reply_hold held =
        service_.hold_replies("POST", path_of(kConference, "/leave"));
    auto leave = start_leave();
    // From here until the release the service withholds its reply, so the leave cannot finish. The
    // next two checks thus see the middle of the leave, not its end.
    ASSERT_TRUE(held.wait_until_reached(5s));
    EXPECT_EQ(state_of(), State::leaving);
    EXPECT_EQ(style(), zarvo::parla::spatial_audio_style::disabled);
    held.release();
    ASSERT_TRUE(await(leave).resolved());
    EXPECT_EQ(style(), zarvo::parla::spatial_audio_style::disabled);
}

// A refusal is logged, not passed on to the caller: the leave still resolves, the state returns to
// idle and the engine goes. The final count of 2 is one log line for each of the two statuses.
TEST_F(ConferenceLeave, RefusedLeaveStillShutsDownAndResolves) {
    for (const unsigned status : {404U, 500U}) {
        SCOPED_TRACE(status);
        answer_leave(status);
        enter_joined();
        auto leave = start_leave();
        const outcome<void> ended = await(leave);
        EXPECT_TRUE(ended.resolved()) << message_of(ended.error);
        EXPECT_EQ(state_of(), State::idle);
        EXPECT_TRUE(engine::live_engines().empty());
    }
    EXPECT_EQ(log_.count_starting_with("Error when leaving the conference: "), 2U);
}

TEST_F(ConferenceLeave, StateDumpIsUploadedOnlyWhenEverythingAsksForIt) {
    struct row {
        const char* name;
        bool hmx, factory, sink;
        // There are two levels of empty here. An outer nullopt scripts nothing and leaves the
        // engine's usual dump, while a scripted_state_dump holding nullopt makes the engine return
        // a null dump.
        std::optional<engine::scripted_state_dump> scripted;
        bool uploaded;
    };
    const std::vector<row> rows = {
        {"all conditions", true, true, true, std::nullopt, true},
        {"not HMX", false, true, true, std::nullopt, false},
        {"no statistics factory", true, false, false, std::nullopt, false},
        {"no sink", true, true, false, std::nullopt, false},
        {"a null dump", true, true, true, engine::scripted_state_dump{std::nullopt}, false},
        {"an empty dump", true, true, true,
         engine::scripted_state_dump{std::vector<std::uint8_t>{}}, false},
        {"a dump of three bytes", true, true, true,
         engine::scripted_state_dump{std::vector<std::uint8_t>{1, 2, 3}}, true},
    };
    // Running total, because the rows share one sink: it is 1 after the first row, stays 1 through
    // the five rows without an upload, and reaches 2 with the three-byte dump.
    std::size_t uploads = 0;
    for (const row& each : rows) {
        SCOPED_TRACE(each.name);
        enter(with_dump(each.hmx, each.factory, each.sink));
        if (each.scripted) {
            engine::script_next(engine::engine_call::create_state_dump, *each.scripted);
        }
        // Taken just before the leave, so the difference belongs to this row. The null and empty
        // dumps raise it by one although nothing is uploaded: they are rejected after the engine
        // has been asked, whereas a missing condition prevents the call.
        const std::size_t dumps_made = engine::calls(engine::engine_call::create_state_dump).size();
        auto leave = start_leave();
        ASSERT_TRUE(await(leave).resolved());
        const auto sizes = dumps_uploaded();
        uploads += each.uploaded ? 1 : 0;
        ASSERT_EQ(sizes.size(), uploads);
        // The dump is asked for only when the conditions before it hold.
        EXPECT_EQ(engine::calls(engine::engine_call::create_state_dump).size(),
                  dumps_made + ((each.hmx && each.factory && each.sink) ? 1 : 0));
        if (each.uploaded) {
            EXPECT_GT(sizes.back(), 0U);
            EXPECT_EQ(
                lines_equal("Created HMX state dump of size: " + std::to_string(sizes.back())), 1U);
        }
    }
}

TEST_F(ConferenceLeave, LeaveWaitsForTheUploadAndGoesOnAfterItFails) {
    // The mode can be set directly here because no conference has the sink yet. Once one does, the
    // later changes to the sink go through the queue.
    dumps_->mode = dump_sink_state::hold;
    enter(with_dump(true, true, true));
    auto leave = start_leave();
    ASSERT_TRUE(parla_test::wait_until([this] { return dumps_uploaded().size() == 1; }));
    run_on(queue(), [] {});
    // The upload has begun but is unresolved, so an empty list shows that the leave request comes
    // after the upload, not beside it.
    EXPECT_TRUE(leaves_sent().empty());
    EXPECT_FALSE(ready(leave));
    // Resolving consumes the held promise, hence the move; it can settle this one upload only.
    run_on(queue(), [this] { std::move(dumps_->held).resolve(); });
    ASSERT_TRUE(await(leave).resolved());
    EXPECT_EQ(leaves_sent().size(), 1U);

    run_on(queue(), [this] { dumps_->mode = dump_sink_state::fail; });
    enter(with_dump(true, true, true));
    auto failing = start_leave();
    ASSERT_TRUE(await(failing).resolved());
    // One request from each half of the test: a refused upload is logged and the leave request is
    // still posted.
    EXPECT_EQ(leaves_sent().size(), 2U);
    EXPECT_EQ(lines_equal("Error uploading HMX state dump: upload refused"), 1U);
}

TEST_F(ConferenceLeave, TelemetryLetsGoOfTheFactoryBeforeItGoes) {
    // Both facts are read inside the handler, at the moment of the event. "null held" means the
    // event already carries no factory while the conference still owns it, so a listener can drop
    // its use before the factory is destroyed.
    on_internal_event<nuvik::conference_telemetry_event>(
        [this](const nuvik::conference_telemetry_event& e) {
            events_->add(e.conference_id + (e.stats_factory == nullptr ? " null" : " factory") +
                         (seam::has_stats_factory(object(e.conference_id)) ? " held" : " gone"));
        });
    enter(with_dump(false, true, false));
    auto leave = start_leave();
    ASSERT_TRUE(await(leave).resolved());
    EXPECT_EQ(events_->names(), std::vector<std::string>{"conf-1 null held"});
    EXPECT_FALSE(run_on(queue(), [this] { return seam::has_stats_factory(object()); }));
}

TEST_F(ConferenceLeave, RemoteCloseByState) {
    // The library's own reaction to the end of the media would take the object away. Here it has
    // to stay, to be examined after a close and entered again for the next state.
    keep_objects_after_their_media_ended();
    record_media_destroyed();
    struct row {
        State state;
        bool by_service;
    };
    // Total of notifications expected so far, raised just before each wait. The two joined rows
    // bring it to 1 and 2, the two marked states to 3 and 4, and the idle and leaving states must
    // leave it at 4.
    std::size_t notified = 0;
    for (const row& each : std::vector<row>{{State::joined, true}, {State::joined, false}}) {
        SCOPED_TRACE(testing::Message() << "state " << each.state << ", " << each.by_service);
        // The conditions for a state dump are met on purpose, so the empty upload list further
        // down shows that a remote close skips the dump, not that a condition was lacking.
        seam::setup wanted = with_dump(true, true, true);
        wanted.state = each.state;
        wanted.spatial_audio_manager = true;
        enter(std::move(wanted));
        // Both pushes end the conference, but only conference_destroyed sets destroyed_by_server;
        // the switch of the own participant reports false.
        push(each.by_service ? local_service::conference_destroyed(kConference)
                             : local_service::own_participant_switched(kConference));
        ASSERT_TRUE(events_->wait_for(++notified));
        EXPECT_EQ(events_->names().back(),
                  std::string(kConference) + (each.by_service ? " true" : " false"));
        EXPECT_EQ(state_of(), State::idle);
        EXPECT_FALSE(run_on(queue(), [this] {
            return seam::has_spatial_audio_manager(object()) || seam::has_stats_factory(object());
        }));
        EXPECT_TRUE(engine::live_engines().empty());
    }
    EXPECT_TRUE(leaves_sent().empty());
    EXPECT_TRUE(dumps_uploaded().empty());

    // Joining: only marked, for the join in progress to end on (the join's own tests show that
    // end); through the seam no join runs, so the conference stays as it is.
    for (const State state : {State::joining, State::join_accepted}) {
        SCOPED_TRACE(testing::Message() << "marked in state " << state);
        seam::setup wanted;
        wanted.state = state;
        enter(std::move(wanted));
        nuvik::ConferenceDestroyedPush destroyed;
        destroyed.conferenceId = kConference;
        fire(destroyed);
        // Nothing is waited for between firing and checking, so these checks rely on the push
        // having been handled by the time fire returns.
        EXPECT_EQ(state_of(), state);
        EXPECT_TRUE(holds_media());
        EXPECT_EQ(events_->names().size(), notified);
        // Joined after all: the next close ends it.
        run_on(queue(), [this] { seam::set_state(object(), State::joined); });
        // The same push again: the mark left by the first one must not keep a joined conference
        // from closing.
        fire(destroyed);
        ASSERT_TRUE(events_->wait_for(++notified));
        EXPECT_EQ(state_of(), State::idle);
    }

    // Idle or already shutting down: nothing happens.
    for (const State state : {State::idle, State::leaving}) {
        seam::setup wanted;
        wanted.state = state;
        wanted.media = state != State::idle;
        enter(std::move(wanted));
        nuvik::ConferenceDestroyedPush destroyed;
        destroyed.conferenceId = kConference;
        fire(destroyed);
        EXPECT_EQ(state_of(), state);
        EXPECT_EQ(holds_media(), state != State::idle);
    }
    // The last state leaves media behind that no leave is shutting down. Ending it directly also
    // shows that shutdown_media by itself sends no notification, as the count stays the same.
    shut_media_down();
    EXPECT_EQ(events_->names().size(), notified);
}

TEST_F(ConferenceLeave, ThrowingMediaDestroyedHandlerDoesNotStopTheLaterOnes) {
    // The throwing handler must be registered before the recorder. The other way round, the event
    // would be recorded before the throw and the test would prove nothing.
    on_internal_event<nuvik::conference_media_destroyed>(
        [](const nuvik::conference_media_destroyed&) { throw std::runtime_error("handler"); });
    record_media_destroyed();
    enter_joined();
    push(local_service::conference_destroyed(kConference));
    ASSERT_TRUE(events_->wait_for(1));
    EXPECT_EQ(events_->names(), std::vector<std::string>{"conf-1 true"});
}

// The remote close's chain is bound to the guard before the teardown closes it: it runs on to
// its end, still notifies, and resolves the hangUp leave that the teardown queued behind it.
TEST_F(ConferenceLeave, RemoteCloseRunningWhenTheTeardownStartsRunsToItsEnd) {
    record_media_destroyed();
    enter_joined();
    // A mute call stuck in the engine keeps the media shutdown from finishing, which holds the
    // remote close in the leaving state long enough for the teardown to start in the middle of it.
    engine::call_hold mute = engine::hold_next(engine::engine_call::set_mute);
    run_on(queue(), [this] {
        seam::media_of(object())->set_mute(true).on_error([](std::exception_ptr&&) {});
    });
    ASSERT_TRUE(mute.wait_until_reached(3s));

    push(local_service::conference_destroyed(kConference));
    ASSERT_TRUE(parla_test::wait_until([this] { return state_of() == State::leaving; }));
    // Taken before the teardown, which may remove the conference from lookup. It may be
    // dereferenced only while the held mute keeps the object alive; after the teardown it serves
    // merely as a key for counting handlers.
    const nuvik::conference* const address = run_on(queue(), [this] { return &object(); });
    auto destroyed = start_destroying();
    EXPECT_EQ(run_on(queue(), [address] { return seam::queued_leaves(*address); }), 1U);
    EXPECT_FALSE(ready(destroyed));
    EXPECT_TRUE(events_->names().empty());

    mute.release();
    ASSERT_TRUE(await(destroyed).resolved());
    EXPECT_EQ(events_->names(), std::vector<std::string>{"conf-1 true"});
    EXPECT_TRUE(leaves_sent().empty());
    EXPECT_TRUE(engine::live_engines().empty());
    EXPECT_EQ(run_on(queue(), [&] { return parla_test::handlers_of(notifier(), address); }), 0U);
}

// The library's own reaction, first in the slot, takes the object out of the conference map and
// starts its destruction; handlers after it still reach the object, which goes only once the
// chain has ended.
TEST_F(ConferenceLeave, HandlerThatDestroysTheObjectDoesNotCutTheChainShort) {
    const nuvik::conference* const address = run_on(queue(), [this] { return &object(); });
    on_internal_event<nuvik::conference_media_destroyed>(
        [this, address](const nuvik::conference_media_destroyed&) {
            // A count of zero means the map has let go of the conference, yet its id is still read
            // through the address: the running chain keeps the object alive for handlers that come
            // later.
            const bool taken = access::conferences(*impl_).count(address->conference_id()) == 0;
            events_->add("later handler: " + address->conference_id() +
                         (taken ? " (taken)" : " (still held)"));
        });
    enter_joined();
    push(local_service::own_participant_switched(kConference));
    ASSERT_TRUE(events_->wait_for(1));
    EXPECT_EQ(events_->names(), std::vector<std::string>{"later handler: conf-1 (taken)"});
    // The library started this destruction itself, so the test has no future to await. It polls
    // until no handler is registered for the address, which is compared here and no longer
    // dereferenced.
    ASSERT_TRUE(parla_test::wait_until([&] {
        return run_on(queue(), [&] { return parla_test::handlers_of(notifier(), address); }) == 0U;
    }));
    EXPECT_TRUE(parla_test::wait_until([] { return engine::live_engines().empty(); }));
}

}  // namespace
