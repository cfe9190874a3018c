// The current conference while a join or a leave is under way, handlers that throw, and the
// join's steps when a plug-in refuses or the current conference goes away meanwhile.
#include <stdexcept>
#include <string>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "support/conference_test_access.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace parla_test;
namespace engine = zarvo::parla::internal::testing;
using engine::engine_call;

// Every test here starts with an open session and with statuses_ already recording, so its handler
// comes before those a test adds. Events pile up from the first conference call onwards, which is
// why tests call statuses_->clear() before the step whose exact sequence they compare.
class CurrentConference : public ConferenceServiceFixture {};

TEST_F(CurrentConference, ShowsJoiningDuringTheJoinAndLeavingDuringTheLeave) {
    // The hold has to be in place before the join starts. It parks the join inside the engine's
    // init call, so the status can be read at a known point instead of racing the join to its end.
    engine::call_hold init = engine::hold_next(engine_call::init);
    auto joining = conference().join(record_of("room-x"), audio_only());
    ASSERT_TRUE(init.wait_until_reached(5s));
    const auto while_joining = current();
    ASSERT_TRUE(while_joining.resolved()) << message_of(while_joining.error);
    EXPECT_EQ(while_joining.value->id, "room-x");
    EXPECT_EQ(while_joining.value->status, status::joining);
    init.release();
    ASSERT_TRUE(settle_public(std::move(joining)).resolved());

    // The leave is stopped at a different place, the service's reply to its request. The current
    // conference must therefore remain readable, with status leaving, until the service has
    // answered.
    local_service::reply_hold held = service_.hold_replies("POST", "/v1/conferences/room-x/leave");
    auto leaving = conference().leave();
    ASSERT_TRUE(held.wait_until_reached(5s));
    const auto while_leaving = current();
    ASSERT_TRUE(while_leaving.resolved()) << message_of(while_leaving.error);
    EXPECT_EQ(while_leaving.value->status, status::leaving);
    held.release();
    EXPECT_TRUE(settle_public(std::move(leaving)).resolved());
    // Once the leave has settled there is no current conference, so current_text() gives the
    // failure's message instead of a status number.
    EXPECT_EQ(current_text(), "Conference does not exist!");
}

TEST_F(CurrentConference, AThrowingStatusHandlerDoesNotStopTheLaterOnes) {
    connections_.push_back(add_status_handler(
        [](const zarvo::parla::conference_status_updated&) { throw std::runtime_error("boom"); }));
    // The second thrower uses one of the library's own exception types, so both a standard
    // exception and a library one are covered.
    connections_.push_back(add_status_handler([](const zarvo::parla::conference_status_updated&) {
        throw zarvo::parla::conference_exception("handler refused");
    }));
    // Registered after both throwing handlers, this log is the one that shows delivery goes on
    // past them. The handler shares ownership because its connection stays in connections_ until
    // TearDown, after this local has gone.
    const auto later = std::make_shared<status_log>();
    connections_.push_back(add_status_handler(
        [later](const zarvo::parla::conference_status_updated& event) { later->add(event); }));

    const auto joined = join("room-x");
    ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
    // Joining by bare id also passes through creating and created. The creating event carries an
    // empty id; the id appears from created onwards.
    const event_list expected = {{status::creating, ""},
                                 {status::created, "room-x"},
                                 {status::joining, "room-x"},
                                 {status::joined, "room-x"}};
    EXPECT_EQ(statuses_->events(), expected);
    EXPECT_EQ(later->events(), expected);
    // The status stays stored.
    EXPECT_EQ(current_text(), std::to_string(static_cast<int>(status::joined)));
}

TEST_F(CurrentConference, AFailedVideoSinkIsLoggedAndTheJoinStillResolves) {
    engine::throw_on_next(engine_call::set_video_sink,
                          std::make_exception_ptr(std::runtime_error("sink refused")));
    const auto joined = join("room-x");
    ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
    EXPECT_EQ(joined.value->status, status::joined);
    EXPECT_EQ(current_text(), std::to_string(static_cast<int>(status::joined)));
    EXPECT_TRUE(log_.contains("Setting the video sink failed: sink refused"));

    // Drops the four events of the join, so the list below holds the leave alone and shows that a
    // conference without its sink still leaves in the normal order.
    statuses_->clear();
    const auto left = leave();
    EXPECT_TRUE(left.resolved()) << message_of(left.error);
    const event_list expected = {
        {status::leaving, "room-x"}, {status::left, "room-x"}, {status::destroyed, "room-x"}};
    EXPECT_EQ(statuses_->events(), expected);
}

TEST_F(CurrentConference, AFailedCaptureModeIsLoggedAndTheJoinStillResolves) {
    engine::throw_on_next(engine_call::set_audio_capture_mode,
                          std::make_exception_ptr(std::runtime_error("mode refused")));
    const auto joined = join("room-x");
    ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
    EXPECT_EQ(joined.value->status, status::joined);
    EXPECT_TRUE(log_.contains(" Audio Processing failed: mode refused"));
}

// A join whose object refuses the application's media (it is not idle) still announces the
// error and ends the current conference, so later joins are not refused as "already running".
TEST_F(CurrentConference, AJoinOfABusyObjectAnnouncesTheErrorAndFreesTheCurrentConference) {
    // Creating first puts the object into the library's map as "conference-1", where its state can
    // be forced before the join. The key is the id, not the alias "weekly".
    const auto made = create("weekly");
    ASSERT_TRUE(made.resolved()) << message_of(made.error);
    // The change runs on the library's own queue, as held_ids() does when it reads the same map.
    // at() throws if the id is not held, so this must come after the create.
    const auto set_state = [this](nuvik::conference::State state) {
        run_on(impl().queue(), [this, state] {
            nuvik::conference_test_access::set_state(
                *access::conferences(impl()).at("conference-1"), state);
        });
    };
    set_state(nuvik::conference::leaving);
    statuses_->clear();

    const auto refused = join(*made.value);
    ASSERT_FALSE(refused.resolved());
    EXPECT_THROW(std::rethrow_exception(refused.error), zarvo::parla::conference_state_exception);
    const event_list expected = {{status::joining, "conference-1"},
                                 {status::error, "conference-1"}};
    EXPECT_EQ(statuses_->events(), expected);
    EXPECT_EQ(current_text(), "Conference does not exist!");
    set_state(nuvik::conference::idle);

    // A different conference is joined, so success here depends on the current conference having
    // been freed and not on the state of "conference-1".
    EXPECT_TRUE(join("room-y").resolved());
}

// The service ends the conference after the object has joined, while the join still waits for
// the service's answer to the HMX conference's Opus processing: the conference's end empties the
// current conference and takes the object away, and the join then fails with the library's own
// error and announces nothing more.
TEST_F(CurrentConference, AJoinWhoseConferenceTheServiceEndedFailsWithTheLibrarysError) {
    engine::settings opus;
    opus.hmx_audio_as_opus = true;
    engine::configure(opus);
    conference_options hmx;
    hmx.alias = "hmx-room";
    hmx.velto_voice = true;
    const auto created = settle_public(conference().create(hmx));
    ASSERT_TRUE(created.resolved()) << message_of(created.error);
    // The participant id is part of the path held below, so it must be known before the hold is
    // set up.
    const auto user = settle_public(library_->session().session_info());
    ASSERT_TRUE(user.resolved() && user.value->participant_id) << message_of(user.error);
    const std::string id = created.value->id;

    local_service::reply_hold processing = service_.hold_replies(
        "POST", "/v1/conferences/" + id + "/audio/" + *user.value->participant_id + "/processing");
    auto joining = conference().join(*created.value, audio_only());
    ASSERT_TRUE(processing.wait_until_reached(5s));
    // The request reaching the service does not prove that the handler has already run. Without
    // this wait, joined could arrive after the clear and spoil the exact comparison at the end.
    ASSERT_TRUE(statuses_->wait_for(status::joined));
    statuses_->clear();
    ASSERT_EQ(script_.push(id, local_service::conference_destroyed(id)), 1U);
    // The end must be fully handled before the reply is released; otherwise the join could resume
    // while its conference still exists and succeed.
    ASSERT_TRUE(statuses_->wait_for(status::destroyed));
    EXPECT_TRUE(held_ids().empty());
    processing.release();

    const auto joined = settle_public(std::move(joining));
    ASSERT_FALSE(joined.resolved());
    EXPECT_THROW(std::rethrow_exception(joined.error), zarvo::parla::conference_exception);
    EXPECT_EQ(message_of(joined.error), "Conference does not exist!");
    // The exact list matters: an error event added by the failing join would make it two entries
    // long.
    EXPECT_EQ(statuses_->events(), (event_list{{status::destroyed, id}}));
    EXPECT_EQ(current_text(), "Conference does not exist!");
    // Polled, since the engine may be torn down a little after the join's result has settled.
    EXPECT_TRUE(wait_until([] { return engine::live_engines().empty(); }));
}

}  // namespace
