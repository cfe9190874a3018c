// Joining a conference object end to end against the local service and the engine stand-in: the
// join, its failures and their clean-up, and the service ending the conference while it runs.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conference/conference_join_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "internal/nuvik/media/system_permissions.hpp"
#include "internal/nuvik/media/system_permissions_hook.hpp"
#include "internal/nuvik/notifier/internal_events.hpp"
#include "internal/nuvik/rest/websocket_events.hpp"
#include "local_service/messages.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using parla_test::ConferenceJoin;

TEST_F(ConferenceJoin, TheWholeJoin) {
    // Taken on the queue itself, to be compared with the thread the engine's calls were recorded
    // on.
    const std::thread::id sdk_thread = run_on(queue(), [] { return std::this_thread::get_id(); });
    auto joined = start_join();
    const outcome<void> done = await(joined);
    ASSERT_TRUE(done.resolved()) << message_of(done.error);

    // The body is the command without the engine flag.
    const std::vector<json::value> joins = bodies_to(path_of(kConference, "/join"));
    ASSERT_EQ(joins.size(), 1U);
    const json::object& options = joins[0].at("options").as_object();
    // The default command asks for audio and no video, and both flags are posted, the false one
    // included.
    EXPECT_EQ(options.at("constraints"), (json::value{{"audio", true}, {"video", false}}));
    EXPECT_EQ(options.at("maxVideoForwarding"), 4);
    EXPECT_FALSE(options.contains("noVideoForwarding"));
    EXPECT_EQ(joins[0].at("sdp_version"), "2");

    // The engine's calls, in order, all on one thread that is not the SDK's.
    std::vector<std::string> names;
    std::optional<std::thread::id> engine_thread;
    // The first recorded call sets the thread that the remaining calls are compared with, so the
    // test needs no knowledge of which thread the engine uses.
    for (const engine::call_record& each : engine::calls()) {
        names.push_back(engine::to_string(each.call));
        if (!engine_thread) {
            engine_thread = each.thread;
        }
        EXPECT_EQ(each.thread, *engine_thread) << engine::to_string(each.call);
    }
    // Guards the dereference below: with no recorded calls the optional would be empty.
    ASSERT_TRUE(engine_thread);
    EXPECT_NE(*engine_thread, sdk_thread);
    const std::vector<std::string> expected = {"media_engine::create",   "init",
                                               "create_peer_connection", "set_remote_description",
                                               "set_local_media",        "add_ice_candidates",
                                               "create_answer"};
    EXPECT_EQ(names, expected);
    const auto inits = engine::calls(engine_call::init);
    ASSERT_EQ(inits.size(), 1U);
    // The command sets noVideoForwarding to true and the body leaves it out, so the text of the
    // arguments to init is searched for it instead.
    EXPECT_NE(inits[0].arguments.find("true"), std::string::npos) << inits[0].arguments;

    // The answer, and the candidates the engine gathered after it, in either order.
    const std::vector<json::value> answers = bodies_to(answer_path());
    ASSERT_EQ(answers.size(), 1U);
    json::object answer = answers[0].as_object();
    EXPECT_EQ(answer.at("wasm"), (json::value{{"enabled", false}}));
    EXPECT_FALSE(answer.at("sdp").as_string().empty());
    // These fields are posted as empty strings, not left out. With wasm and sdp they make the
    // seven counted below, so an extra field fails the test.
    for (const char* empty : {"type", "answerType", "oid", "ssMsid", "state"}) {
        EXPECT_EQ(answer.at(empty), "") << empty;
    }
    EXPECT_EQ(answer.size(), 7U);
    // The join can resolve before the candidates are posted, so this request is polled for, while
    // the answer above is already there once the join is done.
    ASSERT_TRUE(
        parla_test::wait_until([this] { return bodies_to(candidates_path()).size() == 1; }));
    EXPECT_EQ(bodies_to(candidates_path())[0].at("type"), "SetPeerCandidatesRequest");

    EXPECT_EQ(count_of("telemetry factory"), 1U);
    EXPECT_EQ(state_of(), State::joined);
    EXPECT_EQ(run_on(queue(), [this] { return object().alias(); }), "the-alias");
    EXPECT_TRUE(errors_sent().empty());
    EXPECT_TRUE(leaves_sent().empty());

    // A second join is refused at once.
    auto again = start_join();
    const outcome<void> refused = await(again);
    ASSERT_FALSE(refused.resolved());
    // The object was joined just above, which the message gives as 3, and a join requires idle,
    // given as 0. The refusal leaves the running conference alone.
    EXPECT_EQ(message_of(refused.error), "Invalid conference state: 3, required: 0");
}

/// How the service or the application interrupts a join held at some step.
enum class interruption { none, leave, destroyed, switched };
// The point where a join is stopped so that an interruption lands at a known step. engine_create,
// init and create_answer hold an engine call; join_reply and answer_reply hold the service's
// reply. With nothing, the interruption is not looked at.
enum class held_at { nothing, engine_create, join_reply, init, create_answer, answer_reply };

TEST_F(ConferenceJoin, Failures) {
    // The rows run on one conference object, including those where the service ends its media, and
    // the object is used again after each.
    keep_objects_after_their_media_ended();
    struct row {
        const char* what;
        std::function<void(ConferenceJoin&)> script;
        held_at hold = held_at::nothing;
        interruption interrupt = interruption::none;
        std::string error_type;              // "/error", none when empty
        std::string leave_reason;            // "/leave", none when empty
        std::string error;                   // the join's
        // Counts events with either value of destroyed_by_server. It is 1 in the rows where the
        // service closes or moves the conference and 0 in the others.
        std::size_t destroyed = 0;           // `conference_media_destroyed` raised
        // Unset means the row does not check the count, which differs from 0. A join closed while
        // the answer is made expects 0 posts; one closed while the answer is being posted expects
        // 1, since the request had already arrived.
        std::optional<std::size_t> answers;  // "/answer" bodies posted, where a row counts them
    };
    // The returned script ignores the fixture argument; it takes one so that it fits the script
    // field beside those that change a reply slot.
    const auto engine_throws = [](engine_call call, std::exception_ptr error) {
        return [call, error](ConferenceJoin&) { engine::throw_on_next(call, error); };
    };
    const auto join_answered = [](local_service::reply answer) {
        return [answer](ConferenceJoin& t) { t.answer_join(answer); };
    };
    const auto engine_failure =
        std::make_exception_ptr(zarvo::parla::internal::engine_error("broke"));
    // Both bodies start from a valid reply and change one field, so the join's error can come from
    // that field alone.
    json::object no_quality = local_service::join_reply(join_reply_for());
    no_quality.erase("quality");
    json::object boolean_voice = local_service::join_reply(join_reply_for());
    boolean_voice["metadata"].as_object()["veltoVoice"] = true;
    const char* const failed_leave = "peerConnectionCreationFailed";
    // The expectations follow how far the join got. Up to a reply that cannot be read, nothing is
    // reported and no leave is sent. From the check of the conference id on, a failure sends one
    // leave, unless the service closed the conference itself. A failing engine step after that
    // check also sends an error report; a cancelled join or a refused answer does not. The peer
    // connection row replaces the engine's text with the error type, while the later engine rows
    // keep "broke".
    const std::vector<row> rows = {
        {"engine creation throws", engine_throws(engine_call::engine_create, engine_failure),
         held_at::nothing, interruption::none, "", "", "broke"},
        {"join refused 500", join_answered(status_reply(500)), held_at::nothing, interruption::none,
         "", "", "Unexpected http status code: 500"},
        {"join reply too large",
         join_answered(local_service::oversized_reply(local_service::join_reply(join_reply_for()))),
         held_at::nothing, interruption::none, "", "", "body limit exceeded"},
        {"join reply without quality", join_answered(local_service::json_reply(no_quality)),
         held_at::nothing, interruption::none, "", "",
         "quality: null field, expected string for enum Quality"},
        {"veltoVoice as a boolean", join_answered(local_service::json_reply(boolean_voice)),
         held_at::nothing, interruption::none, "", "",
         "metadata.veltoVoice: wrong field type, expected string for enum BooleanEnum"},
        {"another conference id", join_answered(join_reply(join_reply_for("conf-other"))),
         held_at::nothing, interruption::none, "", failed_leave, "ConferenceId is Incorrect!"},
        {"init throws a mapped type",
         engine_throws(engine_call::init,
                       std::make_exception_ptr(zarvo::parla::hmx_error_exception("no stream"))),
         held_at::nothing, interruption::none, "HmxError", failed_leave, "no stream"},
        {"peer connection throws",
         engine_throws(engine_call::create_peer_connection, engine_failure), held_at::nothing,
         interruption::none, "CreatePeerConnectionError", failed_leave,
         "CreatePeerConnectionError"},
        {"remote description throws",
         engine_throws(engine_call::set_remote_description, engine_failure), held_at::nothing,
         interruption::none, "RemoteDescriptionError", failed_leave, "broke"},
        {"local media throws", engine_throws(engine_call::set_local_media, engine_failure),
         held_at::nothing, interruption::none, "RemoteDescriptionError", failed_leave, "broke"},
        {"candidates throw", engine_throws(engine_call::add_ice_candidates, engine_failure),
         held_at::nothing, interruption::none, "IceCandidateError", failed_leave, "broke"},
        {"answer creation throws", engine_throws(engine_call::create_answer, engine_failure),
         held_at::nothing, interruption::none, "CreateAnswerError", failed_leave, "broke"},
        {"answer refused 500", [](ConferenceJoin& t) { t.answer_answer_->set(status_reply(500)); },
         held_at::nothing, interruption::none, "", failed_leave,
         "Unexpected http status code: 500"},
        {"leave queued while joining",
         {},
         held_at::engine_create,
         interruption::leave,
         "",
         "",
         "Operation canceled: Leaving conference on request"},
        {"leave queued with the reply read",
         {},
         held_at::init,
         interruption::leave,
         "",
         failed_leave,
         "Operation canceled: Leaving conference on request"},
        {"leave queued while the answer is made",
         {},
         held_at::create_answer,
         interruption::leave,
         "",
         failed_leave,
         "Operation canceled: Leaving conference on request",
         0,
         0},
        {"leave queued while the answer is posted",
         {},
         held_at::answer_reply,
         interruption::leave,
         "",
         failed_leave,
         "Operation canceled: Leaving conference on request",
         0,
         1},
        {"closed while the engine is made",
         {},
         held_at::engine_create,
         interruption::destroyed,
         "",
         "",
         "Conference closed remotely",
         1},
        {"moved away while the join reply is on its way",
         {},
         held_at::join_reply,
         interruption::switched,
         "",
         "",
         "Conference closed remotely",
         1},
        {"closed while the engine initialises",
         {},
         held_at::init,
         interruption::destroyed,
         "",
         "",
         "Conference closed remotely",
         1},
        {"closed while the answer is made",
         {},
         held_at::create_answer,
         interruption::destroyed,
         "",
         "",
         "Conference closed remotely",
         1,
         0},
        {"closed while the answer is posted",
         {},
         held_at::answer_reply,
         interruption::destroyed,
         "",
         "",
         "Conference closed remotely",
         1,
         1},
        {"closed, then the join answered 404",
         join_answered(local_service::error_reply(404, 0, "Not Found", "no such conference")),
         held_at::join_reply, interruption::destroyed, "", "",
         "REST API returned error: no such conference", 1},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.what);
        // The next lines undo what the previous row set up, and must come before the script, which
        // may put a failing reply in a slot or arm an engine call to throw.
        engine::reset();
        nuvik::system_permissions_hook::clear();
        answer_join(join_reply());
        answer_answer_->set(local_service::reply{});
        // The service keeps the requests of earlier rows, so the checks below work on differences.
        // After two rows that each sent a leave, for example, leaves_before is 2 and a third such
        // row must bring it to 3.
        const std::size_t errors_before = errors_sent().size();
        const std::size_t answers_before = bodies_to(answer_path()).size();
        const std::size_t leaves_before = leaves_sent().size();
        const std::size_t destroyed_before = count_of("destroyed 1") + count_of("destroyed 0");
        // Rows that are only interrupted leave the script empty, and calling an empty
        // std::function would throw.
        if (each.script) {
            each.script(*this);
        }
        // At most one of the two is filled. Both live until the end of the iteration, and the hold
        // is placed before the join starts, or the join could run past the step before anything
        // stops it.
        std::optional<engine::call_hold> engine_hold;
        std::optional<local_service::reply_hold> reply_hold;
        switch (each.hold) {
            case held_at::nothing:
                break;
            case held_at::engine_create:
                engine_hold.emplace(engine::hold_next(engine_call::engine_create));
                break;
            case held_at::init:
                engine_hold.emplace(engine::hold_next(engine_call::init));
                break;
            case held_at::create_answer:
                engine_hold.emplace(engine::hold_next(engine_call::create_answer));
                break;
            case held_at::join_reply:
                reply_hold.emplace(service_.hold_replies("POST", path_of(kConference, "/join")));
                break;
            case held_at::answer_reply:
                reply_hold.emplace(service_.hold_replies("POST", answer_path()));
                break;
        }
        auto joined = start_join();
        std::future<outcome<void>> leave;
        if (each.hold != held_at::nothing) {
            // Interrupting earlier would test a different step: a leave asked for before init is
            // reached, for instance, might be handled at engine creation, where no leave is sent
            // to the service.
            ASSERT_TRUE(engine_hold ? engine_hold->wait_until_reached(5s)
                                    : reply_hold->wait_until_reached(5s));
            switch (each.interrupt) {
                case interruption::none:
                    break;
                case interruption::leave:
                    leave = start_leave();
                    // The leave must be in the queue before the join is released, or the join
                    // could finish first and the row would see a success. The count is read on the
                    // SDK queue, like the rest of the object's state.
                    ASSERT_TRUE(parla_test::wait_until([this] {
                        return run_on(queue(), [this] { return seam::queued_leaves(object()); }) ==
                               1;
                    }));
                    break;
                case interruption::destroyed:
                case interruption::switched:
                    // Both messages set the same closed flag and give the join the same error, so
                    // one wait serves the two cases.
                    push(each.interrupt == interruption::destroyed
                             ? local_service::conference_destroyed(kConference)
                             : local_service::own_participant_switched(kConference));
                    // The push travels by its own path. Releasing the join before the object has
                    // noted the closure would let it go on as if nothing had happened.
                    ASSERT_TRUE(parla_test::wait_until([this] {
                        return run_on(queue(), [this] { return seam::closed_remotely(object()); });
                    }));
                    break;
            }
            // A row with a hold has filled exactly one of the two, so an empty engine_hold means
            // that the reply is the one held.
            if (engine_hold) {
                engine_hold->release();
            } else {
                reply_hold->release();
            }
        }
        const outcome<void> done = await(joined);
        ASSERT_FALSE(done.resolved());
        // The closure does not replace an error the join already has: in the last row the service
        // closes the conference first, yet the join fails with the text of the 404 reply.
        EXPECT_EQ(message_of(done.error), each.error);
        // A default-constructed future is not valid, so this runs just for the rows that asked for
        // a leave. The leave succeeds although the join it cancelled fails.
        if (leave.valid()) {
            EXPECT_TRUE(await(leave).resolved());
        }
        // Read without polling, because a failed join resolves after its clean-up: by now the
        // engine is gone, the media is released and the object can join again.
        EXPECT_EQ(state_of(), State::idle);
        EXPECT_TRUE(engine::live_engines().empty());
        EXPECT_FALSE(holds_media());
        // The report is sent before the clean-up, which the join waits for.
        const std::vector<json::value> errors = errors_sent();
        if (each.error_type.empty()) {
            EXPECT_EQ(errors.size(), errors_before);
        } else {
            // One new report and no more; the newest is last, which is why back() is the one
            // compared.
            ASSERT_EQ(errors.size(), errors_before + 1);
            EXPECT_EQ(errors.back().at("errorType"), each.error_type.c_str());
        }
        const std::vector<json::value> leaves = leaves_sent();
        if (each.leave_reason.empty()) {
            EXPECT_EQ(leaves.size(), leaves_before);
        } else {
            ASSERT_EQ(leaves.size(), leaves_before + 1);
            EXPECT_EQ(leaves.back(), leave_body(each.leave_reason.c_str()));
        }
        // Example: with one closed row behind it destroyed_before is 1, so the next closed row
        // must bring the sum to 2, while a cancelled join must leave it at 1.
        EXPECT_EQ(count_of("destroyed 1") + count_of("destroyed 0") - destroyed_before,
                  each.destroyed);
        if (each.answers) {
            EXPECT_EQ(bodies_to(answer_path()).size() - answers_before, *each.answers);
        }
        // The flag has to be cleared with the rest, or the next join on this object would be taken
        // for one that the service had closed.
        EXPECT_FALSE(run_on(queue(), [this] { return seam::closed_remotely(object()); }));
    }
    // Once back at idle the object joins normally.
    engine::reset();
    answer_join(join_reply());
    auto joined = start_join();
    const outcome<void> done = await(joined);
    EXPECT_TRUE(done.resolved()) << message_of(done.error);
}

TEST_F(ConferenceJoin, ALeaveAskedForAfterTheServiceClosedResolvesWithTheShutdown) {
    keep_objects_after_their_media_ended();
    // Init is reached after the join reply was read, where a plain leave would send one request to
    // the service. That makes the absence of a leave below meaningful.
    engine::call_hold init = engine::hold_next(engine_call::init);
    auto joined = start_join();
    ASSERT_TRUE(init.wait_until_reached(5s));
    push(local_service::conference_destroyed(kConference));
    // Fixes the order the test is about: the closure is noted before the leave is asked for.
    ASSERT_TRUE(parla_test::wait_until(
        [this] { return run_on(queue(), [this] { return seam::closed_remotely(object()); }); }));
    auto leave = start_leave();
    init.release();
    const outcome<void> done = await(joined);
    ASSERT_FALSE(done.resolved());
    EXPECT_EQ(message_of(done.error), "Conference closed remotely");
    // The leave has nothing left to do but wait for the shutdown under way, and it resolves
    // instead of failing with the join's error.
    EXPECT_TRUE(await(leave).resolved());
    // The service ended the conference itself, so neither a leave nor an error report goes back to
    // it.
    EXPECT_TRUE(leaves_sent().empty());
    EXPECT_TRUE(errors_sent().empty());
    EXPECT_EQ(count_of("destroyed 1"), 1U);
    EXPECT_EQ(state_of(), State::idle);
}

// Pushes are stored in every state; a join starts from none of those stored while idle (before
// a first join, or after a failed join's clean-up) and keeps those that arrive while it runs.
TEST_F(ConferenceJoin, AJoinStartsWithoutTheParticipantsPushedWhileIdle) {
    on_internal_event<zp::participant_added>([events = events_](const zp::participant_added& e) {
        // A participant without a name is recorded as "-", so the text has the same shape in both
        // cases.
        events->add("added " + e.participant.user_id + ' ' + e.participant.info.name.value_or("-"));
    });
    const auto participants = [this] {
        return run_on(queue(), [this] { return seam::participants(object()); });
    };
    // Pushes `name` for `id` and waits for the record to be announced with `announced`.
    const auto push_added = [this](const std::string& id, const std::string& name,
                                   const std::string& announced) {
        const std::string event = "added " + id + ' ' + announced;
        // Counted before the push, because the same text can come up again. The second push for
        // p-3 is announced as "During" like the first, so seen is 1 and the wait ends at 2.
        const std::size_t seen = count_of(event);
        push(local_service::participant_added(kConference, {id, "ON_AIR", "USER", name}));
        ASSERT_TRUE(parla_test::wait_until([this, event, seen] { return count_of(event) > seen; }))
            << event;
    };
    // The order matters: the first pass needs an object that has not joined before, and the second
    // then adds a failed join before pushing the stale records.
    for (const bool after_a_failed_join : {false, true}) {
        SCOPED_TRACE(after_a_failed_join ? "after a failed join" : "before a first join");
        if (after_a_failed_join) {
            answer_join(status_reply(500));
            auto refused = start_join();
            ASSERT_FALSE(await(refused).resolved());
            // Puts back the good reply, or the join further down would be refused as well.
            answer_join(join_reply());
        }
        push_added("p-stale", "Stale", "Stale");
        push_added("p-2", "Old name", "Old name");
        // Shows that the pushes really were stored while idle; without this, the later count of 1
        // would prove nothing about dropping them.
        ASSERT_EQ(participants(), 2U);

        // Holds the join after it has started but before it has an engine. The idle records must
        // be gone by this point, since clearing them later would take p-3 with them.
        engine::call_hold create = engine::hold_next(engine_call::engine_create);
        auto joined = start_join();
        ASSERT_TRUE(create.wait_until_reached(5s));
        push_added("p-3", "During", "During");
        create.release();
        const outcome<void> done = await(joined);
        ASSERT_TRUE(done.resolved()) << message_of(done.error);
        EXPECT_EQ(participants(), 1U) << "only the push made during the join";

        // The record pushed during the join is kept; one pushed while idle is built anew.
        push_added("p-3", "Later", "During");
        push_added("p-2", "New name", "New name");
        // p-3 updated in place and p-2 added; p-stale has not come back.
        EXPECT_EQ(participants(), 2U);

        // Leaving empties the participants and returns the object to idle, which the next pass
        // needs for its join.
        auto left = start_leave();
        ASSERT_TRUE(await(left).resolved());
        EXPECT_EQ(participants(), 0U);
    }
}

TEST_F(ConferenceJoin, SpatialAudioAndTheHmxFlagFollowTheCommandAndTheReply) {
    using style = zarvo::parla::spatial_audio_style;
    struct row {
        const char* what;
        bool spatial;
        zarvo::parla::participant_type type;
        // Unset leaves the flag for the join reply to default, and the check below then expects
        // false, as in the first row.
        std::optional<bool> velto_voice;
        std::optional<std::string> reply_style;
        style expected;
    };
    const auto user = zarvo::parla::participant_type::user;
    // The command decides first: without spatialAudio, or for a listener, the result is disabled
    // whatever the reply says. Otherwise the reply's style is used, and when there is none the HMX
    // flag chooses between individual and disabled.
    const std::vector<row> rows = {
        {"the reply's style", true, user, std::nullopt, std::string("shared"), style::shared},
        {"HMX without a style", true, user, true, std::nullopt, style::individual},
        {"neither", true, user, false, std::nullopt, style::disabled},
        {"not asked for", false, user, true, std::string("shared"), style::disabled},
        {"a listener", true, zarvo::parla::participant_type::listener, true, std::nullopt,
         style::disabled},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.what);
        local_service::join_reply_options options = join_reply_for();
        options.velto_voice = each.velto_voice;
        options.spatial_audio_style = each.reply_style;
        answer_join(join_reply(options));
        nuvik::JoinConferenceCommand given = command();
        given.options.spatialAudio = each.spatial;
        given.user.type = each.type;
        join_now(given);
        // Read on the SDK queue, where the join that set it ran.
        EXPECT_EQ(run_on(queue(), [this] { return object().spatial_audio_style(); }),
                  each.expected);
        // The HMX flag follows the reply alone. In the "not asked for" row it is true even though
        // the style is disabled.
        EXPECT_EQ(run_on(queue(), [this] { return seam::hmx(object()); }),
                  each.velto_voice.value_or(false));
        // A join needs an idle object, so each row leaves before the next one joins.
        auto left = start_leave();
        ASSERT_TRUE(await(left).resolved());
    }
}

// A refused token blocks the later requests that carry it: each refusal in a session of its own.
class ConferenceJoinRefused : public ConferenceJoin, public testing::WithParamInterface<bool> {};

TEST_P(ConferenceJoinRefused, NothingSentAfterTheRefusal) {
    // True has the service refuse the conference access token, false the general one; the expected
    // message below follows the same choice.
    const bool conference_token = GetParam();
    answer_join(conference_token ? local_service::invalid_cat_reply()
                                 : local_service::invalid_token_reply());
    auto joined = start_join();
    const outcome<void> done = await(joined);
    ASSERT_FALSE(done.resolved());
    EXPECT_EQ(message_of(done.error),
              std::string("REST API returned error: ") +
                  (conference_token ? "Invalid conference access token" : "Invalid token"));
    EXPECT_EQ(state_of(), State::idle);
    EXPECT_TRUE(engine::live_engines().empty());
    // An error report or a leave would carry the token just refused, so the failed join must end
    // without trying to send either.
    EXPECT_TRUE(errors_sent().empty());
    EXPECT_TRUE(leaves_sent().empty());
}

// Bool yields false and true as two separate tests, so each refusal gets a newly built fixture.
INSTANTIATE_TEST_SUITE_P(Tokens, ConferenceJoinRefused, testing::Bool());

// Refused once, the permission stays refused for the library object: a test of its own.
TEST_F(ConferenceJoin, PermissionRefused) {
    // Set before the join starts, because the permission is asked for during the join. The default
    // command wants audio and no video, so the microphone is the one that matters.
    nuvik::system_permissions_hook::set(nuvik::system_permissions::permissions::microphone, 2);
    auto joined = start_join();
    const outcome<void> done = await(joined);
    ASSERT_FALSE(done.resolved());
    EXPECT_EQ(message_of(done.error), "System permissions denied to access the microphone");
    EXPECT_EQ(state_of(), State::idle);
    EXPECT_TRUE(engine::live_engines().empty());
    // The permission is settled before the service is contacted: no join request goes out, and so
    // there is no conference to leave or report on.
    EXPECT_TRUE(requests_to(path_of(kConference, "/join")).empty());
    EXPECT_TRUE(errors_sent().empty());
    EXPECT_TRUE(leaves_sent().empty());
}

}  // namespace

namespace {

TEST_F(ConferenceJoin, AdoptsThePendingInvitationsTokenAndKeepsItAfterAFailedJoin) {
    // The refused join comes first; the second invitation's token then meets a conference that
    // holds one already, which keeps it.
    for (const bool join_fails : {true, false}) {
        SCOPED_TRACE(join_fails ? "a refused join" : "a join");
        local_service::invitation_options options;
        options.conference_id = kConference;
        options.conf_token = join_fails ? "cat-invited" : "cat-newer";
        const std::string text =
            local_service::json_text(local_service::invitation_received(options));
        // Capturing text by reference works because run_on waits for the task to finish. The
        // message is handled before the join starts, so the invitation is pending when the join
        // looks for one.
        run_on(queue(), [this, &text] { nuvik::handle_websocket_message(text, notifier()); });
        answer_join(join_fails ? local_service::error_reply(500, 500, "Failed", "no")
                               : join_reply());
        // The log keeps the first pass's line, so the join must add exactly one more. In the
        // second pass this shows that the invitation was found even though its token was not used.
        const std::size_t found = log_.lines_equal("Invitation found for conference").size();
        auto joined = start_join();
        EXPECT_EQ(await(joined).resolved(), !join_fails);
        EXPECT_EQ(log_.lines_equal("Invitation found for conference").size(), found + 1);

        const auto joins = requests_to(path_of(kConference, "/join"));
        // Guards back() below, which takes the newest request because the first pass's join is
        // still in the list.
        ASSERT_FALSE(joins.empty());
        std::string sent;
        for (const auto& [name, value] : joins.back().headers) {
            // Keeps the value of the last header with this name; if there is none, sent stays
            // empty and the comparison fails.
            sent = name == "X-conf-access-token" ? value : sent;
        }
        // In the second pass the invitation carries "cat-newer", yet the request must still send
        // "cat-invited".
        EXPECT_EQ(sent, "cat-invited");
        EXPECT_EQ(
            run_on(queue(),
                   [this] {
                       return seam::request_builder(object()).find_header("X-conf-access-token");
                   })
                .value_or(""),
            "cat-invited")
            << "the adopted token stays";
        // Asked after the join, this must find nothing pending; in the first pass that shows a
        // refused join uses up the invitation too.
        EXPECT_FALSE(run_on(queue(), [this] { return object().consume_pending_invitation(); }))
            << "the join took the invitation";
        // The refused join is already back at idle, so there is a conference to leave only when
        // the join succeeded.
        if (!join_fails) {
            auto left = start_leave();
            ASSERT_TRUE(await(left).resolved());
        }
    }
}

}  // namespace
