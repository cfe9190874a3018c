/*
 * Drives a real join from a test: SetUp lets the base fixture prepare the service and the event
 * list, then adds the routes a join posts to and the two event recorders. A test puts replies into
 * the slots, calls start_join to run the join on the SDK queue, and awaits the future; join_now
 * does both and asserts success. Routes and slots share state, so a reply can be swapped between
 * joins without adding the route again.
 */
#pragma once

#include <future>
#include <memory>
#include <string>

#include "conference/conference_object_fixture.hpp"
#include "internal/nuvik/media/system_permissions_hook.hpp"
#include "internal/nuvik/notifier/internal_events.hpp"
#include "local_service/messages.hpp"

namespace parla_test {

/// A conference object joined for real: the join, answer and candidates routes answer from
/// slots a test fills (a reply for this conference, 200, 200 at first), and the fixture records
/// "destroyed <0|1>" and "telemetry <factory|null>" in `events_`.
class ConferenceJoin : public ConferenceObjectFixture {
public:
    void SetUp() override {
        // The hook is reached through static functions and outlives a fixture, so it is cleared
        // here as well as in TearDown: a refusal set by one test must not reach the next.
        nuvik::system_permissions_hook::clear();
        ConferenceObjectFixture::SetUp();
        service_.add_route("POST", path_of(kConference, "/join"), answer_from(join_answer_));
        service_.add_route("POST", answer_path(), answer_from(answer_answer_));
        service_.add_route("POST", candidates_path(), answer_from(candidates_answer_));
        answer_join(join_reply());
        // The handler copies the events_ pointer instead of capturing the fixture, so recording
        // does not depend on the fixture's lifetime.
        on_internal_event<nuvik::conference_media_destroyed>(
            [events = events_](const nuvik::conference_media_destroyed& e) {
                events->add(std::string("destroyed ") + (e.destroyed_by_server ? "1" : "0"));
            });
        on_internal_event<nuvik::conference_telemetry_event>(
            [events = events_](const nuvik::conference_telemetry_event& e) {
                events->add(std::string("telemetry ") + (e.stats_factory ? "factory" : "null"));
            });
    }

    void TearDown() override {
        ConferenceObjectFixture::TearDown();
        nuvik::system_permissions_hook::clear();
    }

    static std::string answer_path() { return path_of(kConference, "/answer/") + kUserId; }
    static std::string candidates_path() { return path_of(kConference, "/candidates/") + kUserId; }

    static local_service::join_reply_options join_reply_for(const std::string& id = kConference) {
        local_service::join_reply_options options;
        options.conference_id = id;
        options.conference_alias = "the-alias";
        return options;
    }
    static local_service::reply join_reply(
        const local_service::join_reply_options& options = join_reply_for()) {
        return local_service::json_reply(local_service::join_reply(options));
    }
    void answer_join(local_service::reply answer) { join_answer_->set(std::move(answer)); }

    // TheWholeJoin looks for these values in the posted body, so changing one here means changing
    // its expectations too.
    static nuvik::JoinConferenceCommand command(bool audio = true, bool video = false) {
        nuvik::JoinConferenceCommand made;
        made.options.constraints.audio = audio;
        made.options.constraints.video = video;
        made.options.maxVideoForwarding = 4;
        made.options.noVideoForwarding = true;
        made.sdp_version = "2";
        return made;
    }

    std::future<parla_test::outcome<void>> start_join(
        const nuvik::JoinConferenceCommand& given = command()) {
        // The command is copied into the task: it runs on the queue, possibly after a default
        // argument's temporary is gone.
        return parla_test::start_on(queue(), [this, given] { return object().join(given); });
    }

    /// Joins and waits until joined.
    void join_now(const nuvik::JoinConferenceCommand& given = command()) {
        // A failed assertion returns from this helper alone; the calling test carries on.
        auto joined = start_join(given);
        const parla_test::outcome<void> done = await(joined);
        ASSERT_TRUE(done.resolved()) << message_of(done.error);
    }

    // Matches whole strings and counts since the start of the test, so a test that loops compares
    // against a count taken earlier.
    std::size_t count_of(const std::string& name) const {
        std::size_t found = 0;
        for (const std::string& each : events_->names()) {
            found += each == name ? 1 : 0;
        }
        return found;
    }

    const std::shared_ptr<reply_slot> join_answer_ =
        std::make_shared<reply_slot>(local_service::reply{});
    const std::shared_ptr<reply_slot> answer_answer_ =
        std::make_shared<reply_slot>(local_service::reply{});
    const std::shared_ptr<reply_slot> candidates_answer_ =
        std::make_shared<reply_slot>(local_service::reply{});
};

}  // namespace parla_test
