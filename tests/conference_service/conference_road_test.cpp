// A whole conference on the local service's conference mode, through the public API only: open,
// subscribe, create, join with spatial audio, the in-call operations, a message each way, the
// invitation declined, leave and close. Every request the service received is checked in order
// (the telemetry the mode's settings turn on, whose timing is the library's own, by kind and
// place), and so is every public event the application received.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "zarvo/parla/audio_level.hpp"
#include "zarvo/parla/notification_subscription.hpp"
#include "zarvo/parla/services/audio.hpp"
#include "zarvo/parla/session_events.hpp"

namespace {

using namespace parla_test;
namespace engine = zarvo::parla::internal::testing;
namespace events = zarvo::parla::subscription_events;
using Calls = std::vector<std::string>;
using connection_ptr = std::unique_ptr<zarvo::parla::event_handler_connection>;

// Both the user id under which the script's other participant appears in event lines and the key
// used for its mute, position and audio level.
const std::string participant = "scripted-participant";
// The notification lines and the subscription body spell "road" out as literal text, so a change
// here has to be made there too.
const std::string alias = "road";

/// Every public event the application received, one line each, in order.
class road_log {
public:
    void add(std::string line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }

    /// Waits until `count` lines are waiting to be taken; false on timeout.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) const {
        std::unique_lock<std::mutex> lock(mutex_);
        // The test is "at least", so surplus lines do not prolong the wait; they stay in the log
        // and show up in the caller's comparison. A count of 0 is met at once.
        return changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
    }

    Calls take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        Calls taken;
        // Reading and emptying happen under one lock, so a line added by a handler meanwhile lands
        // either in this batch or in the next, and is not lost between the two.
        taken.swap(lines_);
        return taken;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Calls lines_;
};

/// One request the road expects: method, target, and texts its body holds (an empty body when
/// `exact_body` and none are given).
struct expected_request {
    std::string method;
    std::string target;
    Calls body_holds;
    // When set, the body must equal "". When not set and `body_holds` is empty, the body is not
    // checked at all, as for the candidates row.
    bool empty_body = false;
};

bool is_telemetry(const local_service::recorded_request& request) {
    // rfind with position 0 can match only at the start of the target, which makes this a prefix
    // test.
    return request.target.rfind("/v1/telemetry/", 0) == 0;
}

bool is_candidates(const local_service::recorded_request& request) {
    return request.target.find("/candidates/") != std::string::npos;
}

bool is_answer(const local_service::recorded_request& request) {
    return request.target.find("/answer/") != std::string::npos;
}

/// The requests but the telemetry, with each candidates POST that the engine stand-in made
/// before the answer it goes with moved behind that answer: the two are sent in either order.
std::vector<local_service::recorded_request> road_requests(
    std::vector<local_service::recorded_request> all) {
    // The list comes in by value, so moving requests out of it leaves the caller's own list whole;
    // the test still indexes that one for the telemetry.
    std::vector<local_service::recorded_request> road;
    for (auto& each : all) {
        if (!is_telemetry(each)) {
            road.push_back(std::move(each));
        }
    }
    // Written as i + 1 < size because size() - 1 would wrap around on an empty list.
    for (std::size_t i = 0; i + 1 < road.size(); ++i) {
        if (is_candidates(road[i]) && is_answer(road[i + 1])) {
            std::swap(road[i], road[i + 1]);
            // Together with the loop's own step this passes the swapped pair. With candidates,
            // answer, answer the result is answer, candidates, answer; without the extra step the
            // same candidates request would be swapped again, behind the second answer, which it
            // does not belong to.
            ++i;
        }
    }
    return road;
}

class ConferenceRoad : public ::testing::Test {
protected:
    void SetUp() override {
        engine::reset();
        access_token_ = token_expiring_in(3600);
        library_ = zarvo::parla::sdk::create(access_token_, ignoring_refreshes());
        zarvo::parla::services::conference& conference = library_->conference();
        // The status goes in as its number. While a conference is being created the id is still
        // empty, so that line ends in a space, and status_line in the test has to build the same
        // text.
        watch<zarvo::parla::conference_status_updated>(conference, [](const auto& e) {
            return "status " + std::to_string(static_cast<int>(e.status)) + " " + e.conference_id;
        });
        watch<zarvo::parla::participant_added>(conference, [](const auto& e) {
            return "added " + e.participant.user_id + " " + status_of(e.participant);
        });
        watch<zarvo::parla::participant_updated>(conference, [](const auto& e) {
            return "updated " + e.participant.user_id + " " + status_of(e.participant);
        });
        watch<zarvo::parla::audio_track_added>(
            conference, [](const auto& e) { return "audio track added " + e.participant_id; });
        watch<zarvo::parla::audio_track_removed>(
            conference, [](const auto& e) { return "audio track removed " + e.participant_id; });
        watch<zarvo::parla::video_track_added>(
            conference, [](const auto& e) { return "video track added " + e.participant_id; });
        watch<zarvo::parla::video_track_removed>(
            conference, [](const auto& e) { return "video track removed " + e.participant_id; });
        watch<zarvo::parla::active_speaker_change>(conference, [](const auto& e) {
            std::string line = "speakers";
            // The speakers keep the order of the event, so a changed order gives a different line.
            for (const std::string& each : e.active_speakers) {
                line += " " + each;
            }
            return line;
        });
        watch<zarvo::parla::conference_message_received>(conference, [](const auto& e) {
            return "message " + e.conference_id + " " + e.user_id + " " + e.message;
        });
        watch<zarvo::parla::conference_invitation_received>(conference, [](const auto& e) {
            return "invitation " + e.conference_id + " " + e.conference_alias;
        });
        zarvo::parla::services::session& session = library_->session();
        // Lines from subscriptions start with "notified", which keeps "notified status road not
        // live" apart from the lines starting with "status " whose order expect_events checks.
        watch<events::conference_status>(session, [](const auto& e) {
            return "notified status " + e.conference.alias + (e.live ? " live" : " not live");
        });
        watch<events::conference_created>(session, [](const auto& e) {
            // The id is optional in the notification; "-" stands for a missing one, so that it
            // shows as a mismatch instead of an access to an empty optional.
            return "notified created " + e.conference.id.value_or("-");
        });
        watch<events::conference_ended>(session, [](const auto& e) {
            return "notified ended " + e.conference.id.value_or("-");
        });
        watch<events::participant_joined>(
            session, [](const auto& e) { return "notified joined " + e.participant.user_id; });
        watch<events::participant_left>(
            session, [](const auto& e) { return "notified left " + e.participant.user_id; });
        watch<events::active_participants>(session, [](const auto& e) {
            return "notified active " + std::to_string(e.participant_count);
        });
    }

    void TearDown() override {
        // The connections are let go while the library they came from still exists.
        connections_.clear();
        // The test moves the library out and destroys it itself when it runs to its end; this
        // covers a run that stopped early.
        if (library_) {
            destroy_within(std::move(library_), 15s);
        }
        engine::reset();
        // Read after the library is destroyed, so that what it logs while shutting down is
        // searched for the access token as well.
        for (const auto& line : log_.lines()) {
            EXPECT_EQ(line.text.find(access_token_), std::string::npos) << line.text;
        }
    }

    /// Waits for the `expected` events of a step, then compares them with what came, in any
    /// order but the statuses' own; returns what came.
    void expect_events(Calls expected) {
        // A timeout is not fatal here: the comparison below still runs and shows which lines are
        // missing.
        EXPECT_TRUE(events_.wait_for(expected.size()));
        // An empty task run through the library's queue lets deliveries already queued there
        // finish first, so that an event beyond the expected count is caught in this step and not
        // in the next.
        run_on(impl_of(*library_).queue(), [] {});
        Calls came = events_.take();
        Calls statuses_came;
        Calls statuses_expected;
        for (const std::string& each : came) {
            if (each.rfind("status ", 0) == 0) {
                statuses_came.push_back(each);
            }
        }
        for (const std::string& each : expected) {
            if (each.rfind("status ", 0) == 0) {
                statuses_expected.push_back(each);
            }
        }
        // Compared before the sorting, which would hide statuses that came in the wrong order.
        EXPECT_EQ(statuses_came, statuses_expected);
        std::sort(came.begin(), came.end());
        std::sort(expected.begin(), expected.end());
        // Sorted vectors keep duplicates, so an event delivered twice fails although its text is
        // expected.
        EXPECT_EQ(came, expected);
    }

    template <class T>
    auto done(zarvo::parla::service_result<T>&& result) {
        auto finished = settle_public(std::move(result));
        // The check is not fatal, since a function that returns a value cannot use ASSERT. Callers
        // that go on to read the value assert resolved() themselves first.
        EXPECT_TRUE(finished.resolved()) << message_of(finished.error);
        return finished;
    }

    engine::engine_snapshot engine_now() const {
        const auto engines = engine::live_engines();
        EXPECT_EQ(engines.size(), 1U);
        // With no engine alive the size check above has already failed; an empty snapshot is
        // returned then, so that front() is not called on an empty list.
        const auto state = engines.empty() ? std::nullopt : engine::engine_state(engines.front());
        return state.value_or(engine::engine_snapshot{});
    }

    log_capture log_;
    // The script is built on the service and so has to be declared after it.
    local_service::server service_;
    local_service::conference_script script_{service_};
    std::string access_token_;
    road_log events_;  // outlives the library, whose handlers write to it
    std::unique_ptr<zarvo::parla::sdk> library_;

private:
    static std::string status_of(const zarvo::parla::participant_info& who) {
        // The status is optional; its number goes into the line, as in "added scripted-participant
        // 1", and "-" when it is unset.
        return who.status ? std::to_string(static_cast<int>(*who.status)) : "-";
    }

    template <class E, class Service, class Describe>
    void watch(Service& service, Describe describe) {
        // Waits for the registration to settle, so the handler is in place before SetUp goes on.
        // The handler keeps its own copy of `describe` but refers to the fixture, whose event log
        // it writes to.
        auto added = settle_public(service.add_event_handler(zarvo::parla::event_handler<E>(
            [this, describe](const E& event) { events_.add(describe(event)); })));
        ASSERT_TRUE(added.resolved()) << message_of(added.error);
        // The connection is kept for the length of the test and released in TearDown.
        connections_.push_back(std::move(*added.value));
    }

    std::vector<connection_ptr> connections_;
};

TEST_F(ConferenceRoad, AWholeConference) {
    using status = zarvo::parla::conference_status;
    auto status_line = [](status s, const std::string& id) {
        return "status " + std::to_string(static_cast<int>(s)) + " " + id;
    };
    zarvo::parla::services::conference& conference = library_->conference();
    zarvo::parla::services::session& session = library_->session();

    // 1. Open.
    const auto opened = done(session.open({"Road User", "road-user", "", {}}));
    ASSERT_TRUE(opened.resolved());
    ASSERT_TRUE(opened.value->participant_id.has_value());
    const std::string user = *opened.value->participant_id;
    // The list must hold a record before front() is called on it below.
    ASSERT_TRUE(service_.wait_for_websockets(
        [](const std::vector<local_service::websocket_record>& all) { return !all.empty(); }, 5s));
    // Taken from the service's record, so the upgrade's row in the table checks its method and its
    // place among the requests, not the text of its target. The telemetry checks look for the same
    // target.
    const std::string upgrade = service_.websockets().front().target;

    // 2. Subscribe.
    using type = zarvo::parla::notification_subscription_type;
    // The order of these five matters: the table compares the request body as one text with the
    // subscriptions in this sequence.
    done(session.subscribe({{alias, type::conference_created},
                            {alias, type::conference_ended},
                            {alias, type::participant_joined},
                            {alias, type::participant_left},
                            {alias, type::active_participants}}));
    expect_events({"notified status road not live"});

    // 3. Create.
    zarvo::parla::services::conference::conference_options options;
    options.alias = alias;
    const auto created = done(conference.create(options));
    ASSERT_TRUE(created.resolved());
    // The id comes from the service, and the later event lines and request targets are built from
    // it.
    const std::string id = created.value->id;
    expect_events({status_line(status::creating, ""), status_line(status::created, id),
                   "notified created " + id});

    // 4.-6. Join with spatial audio; the participant comes, speaks, and invites.
    zarvo::parla::services::conference::join_options join;
    join.connection.spatial_audio = true;
    // Video is left unset, and the join request is expected to say "video":false beside
    // "audio":true.
    join.constraints.audio = true;
    const auto joined = done(conference.join(*created.value, join));
    ASSERT_TRUE(joined.resolved());
    EXPECT_EQ(joined.value->spatial_audio_style,
              std::optional(zarvo::parla::spatial_audio_style::individual));
    expect_events({status_line(status::joining, id), status_line(status::joined, id),
                   "audio track added " + participant, "video track added " + participant,
                   "added " + participant + " 1", "updated " + participant + " 2",
                   "speakers " + participant + " " + user, "notified joined " + user,
                   "notified active 2", "invitation invited-conference invited"});

    // The engine stand-in's candidates, gathered after the answer, are posted before the road
    // goes on, so that they have their place in it.
    EXPECT_TRUE(script_.wait_for(local_service::scripted_call::candidates, 1, 10s));

    // 7. Mutes, in the engine.
    done(conference.mute(true));
    done(conference.mute_output(true));
    done(conference.remote_mute(true, participant));
    const engine::engine_snapshot muted = engine_now();
    EXPECT_TRUE(muted.muted);
    EXPECT_TRUE(muted.output_muted);
    EXPECT_EQ(muted.remote_mutes, (std::map<std::string, bool>{{participant, true}}));

    // 8. The local audio stopped and started again.
    done(library_->audio().local().stop());
    EXPECT_FALSE(engine_now().local_audio);
    done(library_->audio().local().start());
    EXPECT_TRUE(engine_now().local_audio);

    // 9. The spatial scene.
    done(conference.set_spatial_environment({1, 2, 3}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}));
    done(conference.set_spatial_direction({0, 90, 0}));
    done(conference.set_spatial_position(participant, {4, 5, 6}));

    // 10. The audio levels, as the engine reports them, of the participants the conference
    // lists; the single level comes from the same reading.
    engine::script_next(engine::engine_call::get_audio_levels,
                        std::vector<zarvo::parla::audio_level>{{participant, 0.5F}, {user, 0.25F}});
    const auto levels = done(conference.get_all_audio_levels());
    ASSERT_TRUE(levels.resolved());
    // Two levels go in and one comes out: the local user's 0.25 is not part of the result.
    ASSERT_EQ(levels.value->size(), 1U);
    EXPECT_EQ(levels.value->front().participant_id, participant);
    // 0.5 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(levels.value->front().level, 0.5F);
    const auto level = done(conference.get_audio_level(participant));
    ASSERT_TRUE(level.resolved());
    EXPECT_EQ(*level.value, 0.5F);

    // 11. A message each way.
    done(conference.send("Hello from the road"));
    expect_events({"message " + id + " " + participant + " Hello from the scripted participant"});

    // 12. The invitation declined, by a conference object the library registers for it.
    done(conference.decline_invitation("invited-conference"));
    expect_events(
        {status_line(status::creating, ""), status_line(status::created, "invited-conference")});

    // 13. Leave.
    done(conference.leave());
    expect_events({status_line(status::leaving, id), status_line(status::left, id),
                   status_line(status::destroyed, id), "notified left " + user,
                   "notified ended " + id});

    // 14. Close: the WebSocket ends before the logout goes out.
    local_service::reply_hold logout = service_.hold_replies("POST", "/v1/users/logout");
    auto closing = session.close();
    // The service now has the logout but holds back its reply. A close code already present at
    // this moment shows that the socket ended first.
    ASSERT_TRUE(logout.wait_until_reached(10s));
    const auto sockets = service_.websockets();
    // A second record would mean that the library had connected again during the conference.
    ASSERT_EQ(sockets.size(), 1U);
    EXPECT_TRUE(sockets.front().close_code.has_value());
    // The close waits for this reply, so the release has to come before its result is settled.
    logout.release();
    done(std::move(closing));
    // Waits for no line, but still passes the queue once, and fails if closing the session
    // produced any public event.
    expect_events({});

    // Destroyed before the requests are read, so that the list checked below also covers anything
    // sent during destruction.
    destroy_within(std::move(library_), 15s);
    EXPECT_TRUE(wait_until(
        [] {
            const engine::live_counts alive = engine::live_objects();
            return alive.cores == 0 && alive.engines == 0 && alive.state_dumps == 0 &&
                   alive.threads == 0;
        },
        5000ms));

    // Every request, in order.
    const std::string conf = "/v1/conferences/" + id;
    // The table must be complete, since the counts are compared too. In the raw strings \r\n is a
    // backslash and a letter each, not a line break, because the session description travels
    // inside JSON with its line breaks escaped. The text thus finds the direction directly after
    // the line of mid 0.
    const std::vector<expected_request> expected = {
        {"POST", "/v2/users/identify", {"\"name\":\"Road User\"", "\"externalId\":\"road-user\""}},
        {"GET", upgrade, {}, true},
        {"POST",
         "/v1/subscriptions",
         {R"({"subscriptions":[{"conferenceAlias":"road","type":"Conference.Created"},)"
          R"({"conferenceAlias":"road","type":"Conference.Ended"},)"
          R"({"conferenceAlias":"road","type":"Participant.Joined"},)"
          R"({"conferenceAlias":"road","type":"Participant.Left"},)"
          R"({"conferenceAlias":"road","type":"Conference.ActiveParticipants"}]})"}},
        {"POST", "/v1/conferences/create", {"\"alias\":\"road\""}},
        {"POST",
         conf + "/join",
         {"\"spatialAudio\":true", "\"constraints\":{\"video\":false,\"audio\":true}"}},
        {"POST", conf + "/answer/" + user, {R"(a=mid:0\r\na=sendrecv)"}},
        {"POST", conf + "/candidates/" + user, {}},
        {"POST", conf + "/media/" + user + "/stop", {"{\"media\":[\"audio\"]}"}},
        {"POST", conf + "/answer/" + user, {R"(a=mid:0\r\na=recvonly)"}},
        {"POST", conf + "/media/" + user + "/start", {"{\"media\":[\"audio\"]}"}},
        {"POST", conf + "/answer/" + user, {R"(a=mid:0\r\na=sendrecv)"}},
        {"POST",
         conf + "/audio/" + user + "/update",
         {"{\"spatialPositions\":{\"" + participant + "\":"}},
        {"POST", conf + "/send", {R"({"message":"Hello from the road"})"}},
        {"POST", "/v1/conferences/invited-conference/decline", {"{\"participantType\":\"USER\"}"}},
        {"POST", conf + "/leave", {"{\"reason\":\"hangUp\""}},
        {"POST", "/v1/users/logout", {}, true},
    };
    const auto all = service_.requests();
    // Gets a copy, so `all` keeps the telemetry and its original order for the checks at the end.
    const auto road = road_requests(all);
    std::string seen;
    for (const auto& each : road) {
        seen += each.method + " " + each.target + " " + each.body + "\n";
    }
    // Fatal, because the loop uses one index for both lists. The message prints the whole road,
    // which shows where a request is missing or extra.
    ASSERT_EQ(road.size(), expected.size()) << seen;
    for (std::size_t i = 0; i < road.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + expected[i].target);
        EXPECT_EQ(road[i].method, expected[i].method);
        EXPECT_EQ(road[i].target, expected[i].target);
        for (const std::string& part : expected[i].body_holds) {
            EXPECT_NE(road[i].body.find(part), std::string::npos) << road[i].body;
        }
        // Needs its own check, as an empty list of texts tests nothing in the loop above.
        if (expected[i].empty_body) {
            EXPECT_EQ(road[i].body, "");
        }
    }

    // The telemetry: the configuration after the upgrade, one device report after it, and the
    // conference's statistics while it lasts, the last sent when it ends.
    auto position = [&all](const std::function<bool(const local_service::recorded_request&)>& is) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (is(all[i])) {
                found.push_back(i);
            }
        }
        return found;
    };
    const auto upgrades = position([&](const auto& r) { return r.target == upgrade; });
    const auto configurations = position([](const auto& r) {
        return r.method == "GET" && r.target == "/v1/telemetry/metrics/configuration";
    });
    const auto reports = position([&](const auto& r) {
        return r.method == "PUT" &&
               r.target.rfind("/v1/telemetry/metrics/device/users/" + user + "/timestamp/", 0) == 0;
    });
    const std::string statistics_target =
        "/v1/telemetry/metrics/webrtc/conferences/" + id + "/users/" + user;
    const auto statistics = position(
        [&](const auto& r) { return r.method == "POST" && r.target == statistics_target; });
    const auto telemetry = position(is_telemetry);
    const auto leaves = position([&](const auto& r) { return r.target == conf + "/leave"; });
    const auto logouts = position([](const auto& r) { return r.target == "/v1/users/logout"; });
    // Fatal, since front() and back() are called on these lists below.
    ASSERT_EQ(upgrades.size(), 1U);
    ASSERT_EQ(configurations.size(), 1U);
    ASSERT_EQ(reports.size(), 1U);
    ASSERT_GE(statistics.size(), 1U);
    // The three kinds must add up to the whole telemetry, so a request of some other kind under
    // that prefix fails here.
    EXPECT_EQ(telemetry.size(), configurations.size() + reports.size() + statistics.size());
    EXPECT_GT(configurations.front(), upgrades.front());
    EXPECT_GT(reports.front(), configurations.front());
    // The last batch has to lie between the leave and the logout: with the leave at index 20 and
    // the logout at 23, it may be at 21 or 22.
    EXPECT_GT(statistics.back(), leaves.front());
    EXPECT_LT(statistics.back(), logouts.front());
    // A batch maps each sample's time to its statistics; one without samples is "null".
    for (const std::size_t each : statistics) {
        // Text that is not JSON makes parse throw, which fails the test as well.
        const boost::json::value batch = boost::json::parse(all[each].body);
        EXPECT_TRUE(batch.is_object() || batch.is_null()) << all[each].body;
    }
}

}  // namespace
