// What the library does of its own when conference events arrive: the current conference keeps
// its participants, the application hears of changed active speakers, and a conference whose
// media went (the service closed it, or the user's participant moved away) leaves the library.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "internal/nuvik/notifier/internal_events.hpp"
#include "support/conference_test_access.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace parla_test;
using status = zarvo::parla::conference_status;
namespace engine = zarvo::parla::internal::testing;
using engine::engine_call;
using Lines = std::vector<std::string>;

class ConferenceReactions : public ConferenceServiceFixture {
protected:
    /// Logs every participant event the application receives as "<added|updated> <conference>
    /// <participant>".
    void log_participant_events() {
        add_handler<zarvo::parla::participant_added>(
            conference(), [log = events_](const zarvo::parla::participant_added& e) {
                log->add("added " + e.conference_id + " " + e.participant.user_id);
            });
        add_handler<zarvo::parla::participant_updated>(
            conference(), [log = events_](const zarvo::parla::participant_updated& e) {
                log->add("updated " + e.conference_id + " " + e.participant.user_id);
            });
    }

    /// Logs every active-speaker list the application receives as "<conference>: a,b", behind
    /// a handler that throws.
    void log_speakers() {
        add_handler<zarvo::parla::active_speaker_change>(
            conference(), [](const zarvo::parla::active_speaker_change&) {
                throw std::runtime_error("application fault");
            });
        add_handler<zarvo::parla::active_speaker_change>(
            conference(), [log = speakers_](const zarvo::parla::active_speaker_change& e) {
                log->add(e.conference_id + ": " + joined_ids(e.active_speakers));
            });
    }

    /// Logs each invitation the application receives; the script pushes one after each join's
    /// participant and speaker pushes, so its arrival says that those have been read.
    void log_invitations() {
        add_handler<zarvo::parla::conference_invitation_received>(
            conference(), [log = events_](const zarvo::parla::conference_invitation_received& e) {
                log->add("invited " + e.conference_id);
            });
    }

    /// Pushes an active-speaker list on the session's signalling channel.
    void push_speakers(const std::string& conference_id, const std::vector<std::string>& ids) {
        ASSERT_EQ(
            script_.push(conference_id, local_service::active_speaker_change(conference_id, ids)),
            1U);
    }

    /// Pushes a speaker list nobody pushed before and waits until the application has it: the
    /// pushes before it have been handled by then.
    void push_marker() {
        const std::string marker = "marker-" + std::to_string(++markers_);
        push_speakers("elsewhere", {marker});
        ASSERT_TRUE(speakers_->wait_for("elsewhere: " + marker));
    }

    void push(const std::string& conference_id, const boost::json::object& message) {
        ASSERT_EQ(script_.push(conference_id, message), 1U);
    }

    static std::string joined_ids(const std::vector<std::string>& ids) {
        std::string text;
        for (const std::string& id : ids) {
            text += (text.empty() ? "" : ",") + id;
        }
        return text;
    }

    static local_service::service_participant participant(const std::string& id, bool audio) {
        local_service::service_participant made;
        made.id = id;
        made.name = "Participant " + id;
        made.audio = audio;
        return made;
    }

    /// Whether the conference object under `id` has seen the service close its conference.
    bool closed_remotely(const std::string& id) {
        return run_on(impl().queue(), [this, &id] {
            const auto& held = access::conferences(impl());
            const auto found = held.find(id);
            return found != held.end() && found->second &&
                   nuvik::conference_test_access::closed_remotely(*found->second);
        });
    }

    std::size_t requests_of(scripted_call call) const { return calls_of(call).size(); }

    const std::shared_ptr<shared_log> events_ = std::make_shared<shared_log>();
    const std::shared_ptr<shared_log> speakers_ = std::make_shared<shared_log>();
    int markers_ = 0;
};

// Participants pushed while the join is under way are in the joined conference record the join
// resolves with, and stay in the current conference. Those of another conference reach the
// application's handlers but not the current conference.
TEST_F(ConferenceReactions, ParticipantsPushedDuringTheJoinAreInItsResult) {
    log_participant_events();
    ASSERT_TRUE(create("weekly").resolved());  // "conference-1", registered, not current
    engine::call_hold init = engine::hold_next(engine_call::init);
    auto joining = conference().join(record_of("room-x"), audio_only());
    ASSERT_TRUE(init.wait_until_reached(5s));
    push("room-x", local_service::participant_added("room-x", participant("p1", true)));
    push("room-x", local_service::participant_updated("room-x", participant("p1", false)));
    push("room-x", local_service::participant_added("room-x", participant("p2", true)));
    push("conference-1",
         local_service::participant_added("conference-1", participant("p-other", true)));
    ASSERT_TRUE(events_->wait_for("added conference-1 p-other"));
    ASSERT_TRUE(events_->wait_for("added room-x p2"));
    init.release();
    const auto joined = settle_public(std::move(joining));
    ASSERT_TRUE(joined.resolved()) << message_of(joined.error);

    for (const auto& record : {*joined.value, *current().value}) {
        const auto& participants = record.participants;
        EXPECT_EQ(participants.count("p-other"), 0U);
        ASSERT_EQ(participants.count("p1"), 1U);
        ASSERT_EQ(participants.count("p2"), 1U);
        // The update replaced the record it was added with.
        EXPECT_EQ(participants.at("p1").is_sending_audio, std::optional<bool>(false));
        EXPECT_EQ(participants.at("p1").info.name, std::optional<std::string>("Participant p1"));
        EXPECT_EQ(participants.at("p2").is_sending_audio, std::optional<bool>(true));
    }
    EXPECT_TRUE(log_.contains("participant_added p1"));
    EXPECT_TRUE(log_.contains("participant_updated p1 sending_audio: 0 audible: 0"));
    EXPECT_FALSE(log_.contains("participant_added p-other"));
}

// The debug line of each participant event the current conference records; an absent flag is
// written as 0. An event that the current conference does not take writes none.
TEST_F(ConferenceReactions, ParticipantDebugLinesAndTheFilter) {
    struct row {
        const char* what;
        std::optional<std::string> current;  // the current conference's id
        std::string event_conference;
        bool added;
        std::string participant;
        std::optional<bool> sending;
        std::optional<bool> audible;
        std::string line;  // empty: none is written and nothing recorded
    };
    const std::vector<row> rows = {
        {"added", "c1", "c1", true, "p1", true, true, "participant_added p1"},
        {"updated, both set", "c1", "c1", false, "p2", true, true,
         "participant_updated p2 sending_audio: 1 audible: 1"},
        {"updated, audible false", "c1", "c1", false, "p3", true, false,
         "participant_updated p3 sending_audio: 1 audible: 0"},
        {"updated, nothing set", "c1", "c1", false, "p4", std::nullopt, std::nullopt,
         "participant_updated p4 sending_audio: 0 audible: 0"},
        {"another conference", "c1", "c2", false, "p5", true, true, ""},
        {"a longer id", "c1", "c10", true, "p6", true, true, ""},
        {"no current conference", std::nullopt, "c1", true, "p7", true, true, ""},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.what);
        if (each.current) {
            access::set_current_conference(impl(), *each.current, status::joining);
        } else {
            access::clear_current_conference(impl());
        }
        zarvo::parla::participant_info who;
        who.user_id = each.participant;
        who.is_sending_audio = each.sending;
        who.audible_locally = each.audible;
        const std::size_t lines_before = log_.count_starting_with("participant_");
        const std::size_t held = run_on(impl().queue(), [&] {
            nuvik::internal_notifier& events = *impl().internal_notifier();
            if (each.added) {
                events.fire(zarvo::parla::participant_added{who, each.event_conference});
            } else {
                events.fire(zarvo::parla::participant_updated{who, each.event_conference});
            }
            const auto& current = access::current_conference(impl());
            return current ? current->participants.count(who.user_id) : std::size_t{0};
        });
        if (each.line.empty()) {
            EXPECT_EQ(log_.count_starting_with("participant_"), lines_before);
            EXPECT_EQ(held, 0U);
        } else {
            EXPECT_TRUE(log_.contains(each.line));
            EXPECT_EQ(held, 1U);
        }
    }
    access::clear_current_conference(impl());
}

// Pairs of lists pushed in turn: the second reaches the application only when it differs from
// the first in length or holds an id the first lacks, whatever the conference it names. Every
// delivery carries the list in the service's order.
TEST_F(ConferenceReactions, ActiveSpeakersAreDeliveredWhenTheListChanged) {
    struct row {
        std::vector<std::string> first;
        std::string second_conference;
        std::vector<std::string> second;
        bool delivered;
    };
    const std::vector<row> rows = {
        {{"a", "b"}, "c1", {"b", "a"}, false},
        {{"a", "b"}, "c1", {"a"}, true},
        {{}, "c1", {}, false},
        {{"a"}, "c1", {}, true},
        {{}, "c1", {"a"}, true},
        {{"a", "b"}, "c1", {"a", "c"}, true},
        {{"a", "b"}, "c1", {"a", "a"}, false},
        {{"a", "a"}, "c1", {"a", "b"}, true},
        {{"a", "b"}, "c1", {"b", "a", "a"}, true},
        {{"a"}, "c1", {"a"}, false},
        {{"a"}, "c2", {"a"}, false},
    };
    log_speakers();
    push_marker();
    for (const row& each : rows) {
        SCOPED_TRACE(joined_ids(each.first) + " then " + joined_ids(each.second));
        speakers_->take();
        // The marker before is a list of one id that neither list holds: the first is always
        // delivered.
        push_speakers("c1", each.first);
        push_speakers(each.second_conference, each.second);
        push_marker();
        Lines expected{"c1: " + joined_ids(each.first)};
        if (each.delivered) {
            expected.push_back(each.second_conference + ": " + joined_ids(each.second));
        }
        expected.push_back("elsewhere: marker-" + std::to_string(markers_));
        EXPECT_EQ(speakers_->lines(), expected);
    }
}

// The list is kept from one conference to the next: the next conference's first list, the same
// as the last one of the conference before, is not delivered.
TEST_F(ConferenceReactions, TheLastSpeakersOutliveTheirConference) {
    log_speakers();
    log_invitations();
    // Each join's pushes: [participant, user], then [user, participant], then an invitation.
    ASSERT_TRUE(join("room-a").resolved());
    ASSERT_TRUE(events_->wait_for("invited invited-conference"));
    ASSERT_TRUE(leave().resolved());
    ASSERT_TRUE(join("room-b").resolved());
    ASSERT_TRUE(events_->wait_for("invited invited-conference", 2));
    const Lines delivered = speakers_->lines();
    ASSERT_EQ(delivered.size(), 1U);
    EXPECT_EQ(delivered.front().rfind("room-a: scripted-participant,", 0), 0U) << delivered.front();
}

struct remote_close {
    const char* what;
    std::function<boost::json::object(const std::string&)> push;
    status ended;
};

const std::vector<remote_close>& remote_closes() {
    static const std::vector<remote_close> closes = {
        {"closed by the service",
         [](const std::string& id) { return local_service::conference_destroyed(id); },
         status::destroyed},
        {"moved to another session",
         [](const std::string& id) { return local_service::own_participant_switched(id); },
         status::left},
    };
    return closes;
}

// The joined conference ends without leaving: no "leaving", no "/leave", and the current
// conference, its map entry and its engine instance are gone. Later pushes for its id find
// nothing, and the same id joins again.
TEST_F(ConferenceReactions, ARemoteCloseEndsTheJoinedConference) {
    log_speakers();
    for (const remote_close& each : remote_closes()) {
        SCOPED_TRACE(each.what);
        ASSERT_TRUE(join("room-x").resolved());
        ASSERT_EQ(engine::live_engines().size(), 1U);
        const std::size_t leaves_before = requests_of(scripted_call::leave);
        statuses_->clear();
        push("room-x", each.push("room-x"));
        ASSERT_TRUE(statuses_->wait_for(each.ended));
        ASSERT_TRUE(wait_until([] { return engine::live_engines().empty(); }));
        EXPECT_EQ(statuses_->events(), (event_list{{each.ended, "room-x"}}));
        EXPECT_EQ(current_text(), "Conference does not exist!");
        EXPECT_TRUE(held_ids().empty());
        EXPECT_EQ(requests_of(scripted_call::leave), leaves_before);

        // The object is gone; the session's pushes for its id reach nothing.
        push("room-x", local_service::participant_added("room-x", participant("late", true)));
        push("room-x", local_service::participant_updated("room-x", participant("late", false)));
        push("room-x", local_service::conference_destroyed("room-x"));
        push("room-x", local_service::own_participant_switched("room-x"));
        push_marker();
        EXPECT_EQ(statuses_->events(), (event_list{{each.ended, "room-x"}}));
        EXPECT_FALSE(log_.contains("participant_added late"));

        statuses_->clear();
        const auto again = join("room-x");
        ASSERT_TRUE(again.resolved()) << message_of(again.error);
        // The id is unknown again: a new object is made for it.
        EXPECT_EQ(statuses_->events(), (event_list{{status::creating, ""},
                                                   {status::created, "room-x"},
                                                   {status::joining, "room-x"},
                                                   {status::joined, "room-x"}}));
        ASSERT_TRUE(leave().resolved());
    }
    EXPECT_EQ(requests_of(scripted_call::leave), remote_closes().size());
}

// The service ends the conference while it is still joining, at each step the join can be held
// at: the join fails, "destroyed" (or "left") follows "joining", and no error is announced.
TEST_F(ConferenceReactions, ARemoteCloseDuringTheJoinEndsIt) {
    enum class held_at { engine_create, join_reply, init };
    struct row {
        const char* what;
        held_at hold;
        const remote_close& close;
    };
    const std::vector<row> rows = {
        {"closed while the engine is made", held_at::engine_create, remote_closes()[0]},
        {"closed while the join reply is on its way", held_at::join_reply, remote_closes()[0]},
        {"moved away while the join reply is on its way", held_at::join_reply, remote_closes()[1]},
        {"closed while the engine initialises", held_at::init, remote_closes()[0]},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.what);
        statuses_->clear();
        std::optional<engine::call_hold> engine_hold;
        std::optional<local_service::reply_hold> reply_hold;
        if (each.hold == held_at::join_reply) {
            reply_hold.emplace(service_.hold_replies("POST", "/v1/conferences/room-x/join"));
        } else {
            engine_hold.emplace(engine::hold_next(
                each.hold == held_at::init ? engine_call::init : engine_call::engine_create));
        }
        auto joining = conference().join(record_of("room-x"), audio_only());
        ASSERT_TRUE(engine_hold ? engine_hold->wait_until_reached(5s)
                                : reply_hold->wait_until_reached(5s));
        push("room-x", each.close.push("room-x"));
        ASSERT_TRUE(wait_until([&] { return closed_remotely("room-x"); }));
        if (engine_hold) {
            engine_hold->release();
        } else {
            reply_hold->release();
        }
        const auto joined = settle_public(std::move(joining));
        ASSERT_FALSE(joined.resolved());
        EXPECT_EQ(message_of(joined.error), "Conference closed remotely");
        ASSERT_TRUE(wait_until([] { return engine::live_engines().empty(); }));
        EXPECT_EQ(statuses_->events(), (event_list{{status::creating, ""},
                                                   {status::created, "room-x"},
                                                   {status::joining, "room-x"},
                                                   {each.close.ended, "room-x"}}));
        EXPECT_EQ(current_text(), "Conference does not exist!");
        EXPECT_TRUE(held_ids().empty());
    }
    EXPECT_EQ(requests_of(scripted_call::leave), 0U);
    EXPECT_EQ(requests_of(scripted_call::error), 0U);
    const auto again = join("room-x");
    EXPECT_TRUE(again.resolved()) << message_of(again.error);
}

// The end of the media of a conference that is not the current one (white-box: the internal
// event fired directly): its entry goes and the object with it, and nothing is announced. An
// unknown id changes nothing.
TEST_F(ConferenceReactions, TheMediaOfAConferenceThatIsNotCurrentEnds) {
    ASSERT_TRUE(create("weekly").resolved());  // "conference-1"
    ASSERT_TRUE(join("room-x").resolved());
    statuses_->clear();
    const auto fire = [this](const std::string& id, bool by_service) {
        run_on(impl().queue(), [this, &id, by_service] {
            impl().internal_notifier()->fire(nuvik::conference_media_destroyed{id, "", by_service});
        });
    };
    fire("unknown", true);
    EXPECT_EQ(held_ids(), (Lines{"conference-1", "room-x"}));
    fire("conference-1", true);
    EXPECT_EQ(held_ids(), Lines{"room-x"});
    EXPECT_TRUE(statuses_->events().empty());
    EXPECT_EQ(current_text(), std::to_string(static_cast<int>(status::joined)));
    // The current conference still works.
    const auto left = leave();
    EXPECT_TRUE(left.resolved()) << message_of(left.error);
    EXPECT_TRUE(held_ids().empty());
}

}  // namespace
