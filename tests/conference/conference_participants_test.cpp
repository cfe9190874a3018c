// The participant records of a conference object, built from the service's pushes, their
// announcements, and the remote audio of one participant, against the local service.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "conference/conference_object_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "local_service/messages.hpp"
#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using local_service::service_participant;

/// "<event> <id> <status> send=<0|1> heard=<0|1> name=<name> ext=<external id or ->".
std::string line_of(const char* event, const zarvo::parla::participant_info& p) {
    // Keeps a missing flag apart from a false one: no value gives "?", false gives "0" and true
    // gives "1".
    const auto flag = [](const std::optional<bool>& b) {
        return !b ? std::string("?") : std::string(*b ? "1" : "0");
    };
    // A participant on air gives "added p-2 2 send=1 heard=1 name=Bob ext=-". The status is the
    // enum's number, 2 for "ON_AIR" and 5 for "LEFT" in these tests; a missing name or external id
    // becomes "-".
    return std::string(event) + ' ' + p.user_id + ' ' +
           (p.status ? std::to_string(static_cast<int>(*p.status)) : "?") +
           " send=" + flag(p.is_sending_audio) + " heard=" + flag(p.audible_locally) +
           " name=" + p.info.name.value_or("-") + " ext=" + p.info.external_id.value_or("-");
}

// Turns each participant event into a line of text in events_, so a test can compare content and
// order at once, and offers helpers that push records and switch remote audio.
class ConferenceParticipants : public parla_test::ConferenceObjectFixture {
protected:
    void SetUp() override {
        ConferenceObjectFixture::SetUp();
        // The handler captures its own copy of events_ instead of the fixture.
        on_internal_event<zarvo::parla::participant_added>(
            [events = events_](const zarvo::parla::participant_added& e) {
                events->add(e.conference_id + ' ' + line_of("added", e.participant));
            });
        // Writes to the same list as the handler for added participants, so the order between the
        // two kinds of event is kept.
        on_internal_event<zarvo::parla::participant_updated>(
            [events = events_](const zarvo::parla::participant_updated& e) {
                events->add(e.conference_id + ' ' + line_of("updated", e.participant));
            });
    }

    // The id is p-2 for every record made here, so successive pushes concern one participant and
    // differ only in the arguments.
    static service_participant remote(const std::string& name = "Bob", bool audio = true,
                                      const std::string& status = "ON_AIR") {
        service_participant p{"p-2", status, "USER", name};
        p.audio = audio;
        return p;
    }

    /// Sends `message` and waits for the events it should cause, `expected` in all.
    void push_and_wait(const boost::json::object& message, std::size_t expected) {
        push(message);
        // The count covers the whole test, not just this message: after one earlier event, a
        // message causing one more needs 2. The message is printed when the wait fails.
        ASSERT_TRUE(events_->wait_for(expected)) << local_service::json_text(message);
    }

    // With start false this asks for a stop. The future is returned without waiting, so a test can
    // have several calls in flight.
    std::future<outcome<void>> start_remote_audio(const std::string& id, bool start,
                                                  const std::string& conference_id = kConference) {
        return start_on(queue(), [this, id, start, conference_id] {
            return object(conference_id).set_remote_audio(id, start);
        });
    }

    std::size_t media_requests(const char* call, const std::string& id = "p-2") const {
        // For "/stop" and the default id the target is "/v1/conferences/conf-1/media/p-2/stop".
        // Requests whose body is still on its way count too, unlike in bodies_to.
        return requests_to(path_of(kConference, "/media/") + id + call).size();
    }
};

TEST_F(ConferenceParticipants, PushSequencesGiveTheirEventsAndRecords) {
    enter_joined();
    struct pushed {
        // Chooses the kind of push: true sends a participant added message, false an updated one.
        bool added;
        service_participant participant;
        std::string conference_id = kConference;
    };
    struct row {
        const char* what;
        std::vector<pushed> pushes;
        std::vector<std::string> events;
    };
    service_participant with_ext = remote();
    with_ext.external_id = "ext-b";
    // The push says the local user sends no audio, yet the row expects send=1: for the local user
    // the flag follows the local stop, not the push.
    service_participant local{kUserId, "ON_AIR", "USER", "Me"};
    local.audio = false;
    // The expected lines leave out the conference id, which is put in front when they are
    // compared. In the second row the later push carries another name, no audio and "LEFT", and
    // the expected line still shows the first values.
    const std::vector<row> rows = {
        {"an update for an unknown id builds the record, announced as updated",
         {{false, remote("Bob", true)}},
         {"updated p-2 2 send=1 heard=1 name=Bob ext=-"}},
        {"a second add keeps the stored values and announces them again",
         {{true, remote("Bob", true)}, {true, remote("Robert", false, "LEFT")}},
         {"added p-2 2 send=1 heard=1 name=Bob ext=-",
          "added p-2 2 send=1 heard=1 name=Bob ext=-"}},
        {"an update takes the push's values; a missing external id goes",
         {{true, with_ext}, {false, remote("Robert", false)}},
         {"added p-2 2 send=1 heard=1 name=Bob ext=ext-b",
          "updated p-2 2 send=0 heard=0 name=Robert ext=-"}},
        {"the local user sends while not stopped here and is never heard",
         {{true, local}, {false, local}},
         {"added user-1 2 send=1 heard=0 name=Me ext=-",
          "updated user-1 2 send=1 heard=0 name=Me ext=-"}},
        {"pushes of another conference change nothing",
         {{true, remote("Other"), "conf-other"},
          {false, remote("Other"), "conf-other"},
          {false, remote("Bob")}},
         {"updated p-2 2 send=1 heard=1 name=Bob ext=-"}},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.what);
        // Every row starts from an empty map.
        auto shut = start_on(queue(), [this] { return object().shutdown_media(); });
        // The shutdown must have ended before the conference is entered again, or records of the
        // previous row could mix with the new ones.
        ASSERT_TRUE(await(shut).resolved());
        enter_joined();
        // events_ keeps growing over the rows, so each row works from an offset. With before at 1,
        // a row of two announced pushes waits for 2 and then for 3 events.
        const std::size_t before = events_->names().size();
        std::size_t ours = 0;
        for (const pushed& p : each.pushes) {
            const boost::json::object message =
                p.added ? local_service::participant_added(p.conference_id, p.participant)
                        : local_service::participant_updated(p.conference_id, p.participant);
            // These pushes should cause no event, so waiting for one would fail. They do not raise
            // ours either; if one were announced, its extra line would break the comparison below.
            if (p.conference_id != kConference) {
                push(message);  // in order before the next push, which is waited for
                continue;
            }
            push_and_wait(message, before + ++ours);
        }
        std::vector<std::string> seen = events_->names();
        // Drops the lines of earlier rows, leaving those this row caused.
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
        std::vector<std::string> expected;
        for (const std::string& e : each.events) {
            expected.push_back(std::string(kConference) + ' ' + e);
        }
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(ConferenceParticipants, AHandlerThatThrowsDoesNotStopTheNext) {
    // Registered after the recording handler from SetUp and before the one that adds "after", so
    // the exception is thrown between two handlers that record something.
    on_internal_event<zarvo::parla::participant_updated>(
        [](const zarvo::parla::participant_updated&) { throw std::runtime_error("handler"); });
    on_internal_event<zarvo::parla::participant_updated>(
        [events = events_](const zarvo::parla::participant_updated&) { events->add("after"); });
    enter_joined();
    // One push gives two entries: the line recorded by the handler from SetUp, and "after".
    push_and_wait(local_service::participant_updated(kConference, remote()), 2);
    EXPECT_EQ(events_->names().back(), "after");
}

TEST_F(ConferenceParticipants, RemoteAudioRefusals) {
    add_conference("conf-2");
    struct row {
        const char* what;
        std::string conference_id;
        std::string participant;
        std::string message;
    };
    // conf-2 stays idle; conf-1 is joined without the HMX flag first.
    enter_joined();
    // p-2 has a record in conf-1, so the refusal there cannot come from an unknown participant.
    push_and_wait(local_service::participant_added(kConference, remote()), 1);
    // In the first message 0 is the idle state conf-2 is in and 3 is the joined state the call
    // requires.
    const std::vector<row> rows = {
        {"not joined", "conf-2", "p-2", "Invalid conference state: 0, required: 3"},
        {"no HMX", kConference, "p-2",
         "Remote start/stop Audio only available for Velto Voice Conferences!"},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.what);
        auto refused = start_remote_audio(each.participant, false, each.conference_id);
        const outcome<void> done = await(refused);
        ASSERT_FALSE(done.resolved());
        EXPECT_EQ(message_of(done.error), each.message);
    }
    // The HMX flag is given through the setup on entering, so the joined conference is shut down
    // first and then entered again with the flag set.
    run_on(queue(), [this] { seam::set_state(object(), State::leaving); });
    auto shut = start_on(queue(), [this] { return object().shutdown_media(); });
    ASSERT_TRUE(await(shut).resolved());
    seam::setup hmx;
    hmx.hmx = true;
    enter(std::move(hmx));
    // No push has named p-9, so with the state and the flag now right, the missing record is what
    // remains to refuse the call.
    auto unknown = start_remote_audio("p-9", false);
    const outcome<void> done = await(unknown);
    ASSERT_FALSE(done.resolved());
    EXPECT_EQ(message_of(done.error), "Participant does not exist!");
    // Both sums are zero because each refusal, for p-9 as well as p-2, comes before a request is
    // sent.
    EXPECT_EQ(media_requests("/stop", "p-9") + media_requests("/stop"), 0U);
}

TEST_F(ConferenceParticipants, RemoteAudioMovesOnlyOnTheAcceptedReply) {
    service_.add_route("POST", path_of(kConference, "/media/p-2/stop"),
                       local_service::json_reply(local_service::media_reply()));
    // Every start that reaches the service is refused with 403, so a start that resolves must have
    // done so without a request.
    service_.add_route("POST", path_of(kConference, "/media/p-2/start"),
                       local_service::error_reply(403, 0, "Forbidden", "not now"));
    seam::setup hmx;
    hmx.hmx = true;
    enter(std::move(hmx));
    push_and_wait(local_service::participant_added(kConference, remote()), 1);

    // Never stopped: a start resolves without a request.
    auto started = start_remote_audio("p-2", true);
    ASSERT_TRUE(await(started).resolved());
    EXPECT_EQ(media_requests("/start"), 0U);

    // Two stops in flight both go out; the record moves with each accepted reply.
    const local_service::reply_hold held =
        service_.hold_replies("POST", path_of(kConference, "/media/p-2/stop"), 2);
    // Neither stop has a reply yet, so the record still says the participant is heard and the
    // second call is not skipped as already done.
    auto first = start_remote_audio("p-2", false);
    auto second = start_remote_audio("p-2", false);
    // Both requests have to be at the service before the replies are released; otherwise the first
    // reply could mark the record stopped before the second call looks at it.
    ASSERT_TRUE(held.wait_until_reached(5s, 2));
    EXPECT_EQ(events_->names().size(), 1U);  // nothing announced before a reply
    held.release();
    ASSERT_TRUE(await(first).resolved());
    ASSERT_TRUE(await(second).resolved());
    EXPECT_EQ(media_requests("/stop"), 2U);
    const std::vector<std::string> names = events_->names();
    // One line for the added participant and one update for each of the two accepted stops.
    ASSERT_EQ(names.size(), 3U);
    // Only heard drops to 0; send stays 1, since a local stop does not change what the participant
    // itself sends.
    EXPECT_EQ(names[1], std::string(kConference) + " updated p-2 2 send=1 heard=0 name=Bob ext=-");
    EXPECT_EQ(requests_to(path_of(kConference, "/media/p-2/stop")).front().body,
              R"({"media":["audio"]})");

    // Stopped now: another stop sends nothing.
    auto again = start_remote_audio("p-2", false);
    ASSERT_TRUE(await(again).resolved());
    EXPECT_EQ(media_requests("/stop"), 2U);

    // A refused start fails and leaves the record stopped.
    auto refused = start_remote_audio("p-2", true);
    // The record says stopped, so this start does send a request, unlike the one at the beginning,
    // and meets the 403.
    const outcome<void> done = await(refused);
    ASSERT_FALSE(done.resolved());
    EXPECT_EQ(media_requests("/start"), 1U);
    // Still three events: the refused start announced nothing.
    EXPECT_EQ(events_->names().size(), 3U);

    // A participant that left is heard again: its local stop is lifted.
    push_and_wait(local_service::participant_updated(kConference, remote("Bob", true, "LEFT")), 4);
    // The status is now 5 for "LEFT". heard returns to 1 although no start was accepted, so the
    // push itself lifted the stop.
    EXPECT_EQ(events_->names().back(),
              std::string(kConference) + " updated p-2 5 send=1 heard=1 name=Bob ext=-");
}

}  // namespace
