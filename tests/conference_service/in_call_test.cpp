// The in-call operations of the conference service: each one finds the joined conference on the
// SDK thread when it runs, reaches the conference's own operation there, and passes the
// conference's refusals on unchanged.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace parla_test;
namespace engine = zarvo::parla::internal::testing;
using engine::engine_call;
using conference_service = zarvo::parla::services::conference;
using local_service::scripted_call;

// Every joined step needs this id to be the one the scripted service pushes after a join:
// join_and_meet_the_participant polls with it, and the remote mute check looks for it in the
// engine's recorded arguments.
constexpr const char* remote_id = "scripted-participant";

class InCallOperations : public ConferenceServiceFixture {
protected:
    // A conference joined with plain audio_only() answers the spatial operations with "Spatial
    // audio is not enabled", so the rows expected to succeed in a joined conference need this
    // option.
    static join_options spatial_audio() {
        join_options options = audio_only();
        options.connection.spatial_audio = true;
        return options;
    }

    /// Joins `id` and waits until the conference knows the scripted participant, which the
    /// service pushes once the join is answered.
    void join_and_meet_the_participant(const std::string& id,
                                       const join_options& options = spatial_audio()) {
        const auto joined = join(record_of(id), options);
        ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
        // An empty text means the level could be read, so the participant is known. The 1000
        // attempts sleep 5 ms each, which gives the push at least 5 seconds to arrive before the
        // helper fails.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (settled_text(conference().get_audio_level(remote_id)).empty()) {
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "the participant never arrived";
    }
};

/// One in-call operation and what reaching the conference shows in a joined one.
struct in_call_case {
    const char* name;
    // Runs the operation, waits for its result and returns the failure's message, or an empty
    // string on success. Taking the service as an argument lets the same row run in each state of
    // the conference.
    std::function<std::string(conference_service&)> call;
    // The scripted call whose count must grow when a joined conference carries out the operation;
    // nullopt leaves the service unchecked.
    std::optional<scripted_call> request;
    // The same for the engine. A row with neither value is judged by its empty result text alone.
    std::optional<engine_call> engine;
};

// The order of the rows matters: get_all_audio_levels relies on the get_audio_level row directly
// before it.
std::vector<in_call_case> in_call_cases() {
    return {
        {"send", [](conference_service& c) { return settled_text(c.send("hello")); },
         scripted_call::send, std::nullopt},
        {"mute", [](conference_service& c) { return settled_text(c.mute(true)); }, std::nullopt,
         engine_call::set_mute},
        {"remote_mute",
         [](conference_service& c) { return settled_text(c.remote_mute(true, remote_id)); },
         std::nullopt, engine_call::set_remote_mute},
        {"mute_output", [](conference_service& c) { return settled_text(c.mute_output(true)); },
         std::nullopt, engine_call::set_output_mute},
        {"update_spatial_audio_configuration",
         [](conference_service& c) {
             // Built anew on each run, because the call empties the batch it is given and the row
             // is run once per state.
             zarvo::parla::spatial_audio_batch_update batch;
             batch.set_spatial_position(remote_id, {1, 2, 3});
             batch.set_spatial_direction({0, 90, 0});
             return settled_text(c.update_spatial_audio_configuration(std::move(batch)));
         },
         std::nullopt, std::nullopt},
        {"set_spatial_position",
         [](conference_service& c) {
             return settled_text(c.set_spatial_position(remote_id, {3, 2, 1}));
         },
         std::nullopt, std::nullopt},
        {"set_spatial_direction",
         [](conference_service& c) {
             return settled_text(c.set_spatial_direction({0, 45, 0}));
         },
         std::nullopt, std::nullopt},
        {"set_spatial_environment",
         [](conference_service& c) {
             return settled_text(
                 c.set_spatial_environment({1, 1, 1}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}));
         },
         std::nullopt, std::nullopt},
        {"get_audio_level",
         [](conference_service& c) { return settled_text(c.get_audio_level(remote_id)); },
         std::nullopt, engine_call::get_audio_levels},
        {"get_all_audio_levels",
         // Read from the levels the previous row just fetched.
         [](conference_service& c) { return settled_text(c.get_all_audio_levels()); }, std::nullopt,
         std::nullopt},
    };
}

// Takes one service through the states in turn: no conference, joining, joined, leaving and left.
// Each phase depends on the one before having ended cleanly, and the whole table runs in each, so
// a new row needs an operation that is refused with the same texts as the others.
TEST_F(InCallOperations, EachFindsTheJoinedConferenceWhenItRuns) {
    // No current conference: nothing reaches a conference.
    for (const in_call_case& each : in_call_cases()) {
        SCOPED_TRACE(std::string("no conference: ") + each.name);
        EXPECT_EQ(each.call(conference()), "Conference does not exist!");
    }
    // The mute row has just run, so an empty record shows that its refusal came before the engine.
    EXPECT_TRUE(engine::calls(engine_call::set_mute).empty());

    // Joining: refused before the conference is called.
    {
        // The hold has to be in place before the join starts, or the initialisation could pass
        // before the rows are tried.
        engine::call_hold init = engine::hold_next(engine_call::init);
        auto joining = conference().join(record_of("room-x"), spatial_audio());
        // Without this wait the rows could run before the join has got as far as the engine.
        ASSERT_TRUE(init.wait_until_reached(5s));
        for (const in_call_case& each : in_call_cases()) {
            SCOPED_TRACE(std::string("joining: ") + each.name);
            EXPECT_EQ(each.call(conference()), "Conference is not active!");
        }
        // Absolute checks are enough here, as no conference has been joined yet that could have
        // sent or called anything.
        EXPECT_TRUE(calls_of(scripted_call::send).empty());
        EXPECT_TRUE(engine::calls(engine_call::set_remote_mute).empty());
        EXPECT_TRUE(engine::calls(engine_call::get_audio_levels).empty());
        // Released before the join is settled, since the join cannot finish while its
        // initialisation is held. That it then resolves shows that the refused operations did not
        // disturb it.
        init.release();
        ASSERT_TRUE(settle_public(std::move(joining)).resolved());
        ASSERT_TRUE(leave().resolved());
    }

    // Joined: each reaches the conference, which sends its request or calls the engine.
    join_and_meet_the_participant("room-y");
    for (const in_call_case& each : in_call_cases()) {
        SCOPED_TRACE(std::string("joined: ") + each.name);
        // Counts are compared before and after the call because the records run on from earlier
        // steps. The polling for the participant, for example, may already have fetched audio
        // levels.
        const std::size_t requests = each.request ? calls_of(*each.request).size() : 0;
        const std::size_t engine_calls = each.engine ? engine::calls(*each.engine).size() : 0;
        EXPECT_EQ(each.call(conference()), "");
        if (each.request) {
            EXPECT_GT(calls_of(*each.request).size(), requests);
        }
        if (each.engine) {
            EXPECT_GT(engine::calls(*each.engine).size(), engine_calls);
        }
    }
    const auto sent = calls_of(scripted_call::send);
    ASSERT_FALSE(sent.empty());
    // The id shows that the message went to the conference joined now, not to "room-x", which was
    // joined and left before.
    EXPECT_EQ(sent.back().conference_id, "room-y");
    EXPECT_EQ(boost::json::parse(sent.back().request.body).at("message"), "hello");
    const auto remote_mutes = engine::calls(engine_call::set_remote_mute);
    ASSERT_FALSE(remote_mutes.empty());
    EXPECT_NE(remote_mutes.back().arguments.find(remote_id), std::string::npos);
    // Still joined after all of them.
    EXPECT_EQ(current_text(), std::to_string(static_cast<int>(status::joined)));

    // Leaving, the leave request held: refused before the conference is called (whose own
    // refusal would name its state).
    {
        // Held before leave() is called, so that the conference stays in "leaving" for as long as
        // the rows run.
        local_service::reply_hold held =
            service_.hold_replies("POST", "/v1/conferences/room-y/leave");
        auto leaving = conference().leave();
        ASSERT_TRUE(held.wait_until_reached(5s));
        // The joined phase has already filled these records, so the check is that they do not
        // grow, not that they are empty.
        const std::size_t sends = calls_of(scripted_call::send).size();
        const std::size_t mutes = engine::calls(engine_call::set_mute).size();
        const std::size_t levels = engine::calls(engine_call::get_audio_levels).size();
        for (const in_call_case& each : in_call_cases()) {
            SCOPED_TRACE(std::string("leaving: ") + each.name);
            EXPECT_EQ(each.call(conference()), "Conference is not active!");
        }
        EXPECT_EQ(calls_of(scripted_call::send).size(), sends);
        EXPECT_EQ(engine::calls(engine_call::set_mute).size(), mutes);
        EXPECT_EQ(engine::calls(engine_call::get_audio_levels).size(), levels);
        // The leave waits for this reply, so it can be settled only after the release.
        held.release();
        ASSERT_TRUE(settle_public(std::move(leaving)).resolved());
    }
    // Left: the conference is gone.
    for (const in_call_case& each : in_call_cases()) {
        SCOPED_TRACE(std::string("left: ") + each.name);
        EXPECT_EQ(each.call(conference()), "Conference does not exist!");
    }
}

// No conference is joined, so the operation is bound to fail; the batch has to be emptied all the
// same.
TEST_F(InCallOperations, TheBatchIsEmptiedOnTheCallersThreadEvenWhenTheResultFails) {
    zarvo::parla::spatial_audio_batch_update batch;
    // The batch is filled first, so that finding it empty afterwards says something about the
    // call.
    batch.set_spatial_position(remote_id, {1, 2, 3});
    batch.set_spatial_environment({1, 1, 1}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    auto result = conference().update_spatial_audio_configuration(std::move(batch));
    // Read before the result is settled: the move happened inside the call.
    EXPECT_TRUE(batch.actions.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(settled_text(std::move(result)), "Conference does not exist!");
}

TEST_F(InCallOperations, TheConferencesRefusalsReachTheApplicationUnchanged) {
    // Joined without spatial audio, so the spatial operations are refused by the conference.
    join_and_meet_the_participant("room-x", audio_only());

    struct refusal_case {
        const char* name;
        // Arms a failure just before the call. Rows that need none pass an empty lambda, because
        // calling an empty std::function would throw.
        std::function<void()> prepare;
        std::function<std::string(conference_service&)> call;
        std::string message;
    };
    const std::vector<refusal_case> cases = {
        {"spatial batch without spatial audio", [] {},
         [](conference_service& c) {
             zarvo::parla::spatial_audio_batch_update batch;
             batch.set_spatial_direction({0, 1, 0});
             return settled_text(c.update_spatial_audio_configuration(std::move(batch)));
         },
         "Spatial audio is not enabled"},
        {"single setter without spatial audio", [] {},
         [](conference_service& c) {
             return settled_text(c.set_spatial_position(remote_id, {1, 1, 1}));
         },
         "Spatial audio is not enabled"},
        {"level of nobody", [] {},
         [](conference_service& c) { return settled_text(c.get_audio_level("nobody")); },
         "Participant does not exist!"},
        {"engine refuses the mute",
         [] {
             // The text given to the engine's exception must come back as it is, "mute refused",
             // with nothing put before it.
             engine::throw_on_next(engine_call::set_mute,
                                   std::make_exception_ptr(std::runtime_error("mute refused")));
         },
         [](conference_service& c) { return settled_text(c.mute(true)); }, "mute refused"},
        {"service refuses the message",
         [this] {
             // Of this reply the application sees the last text behind a fixed prefix: "not
             // allowed" becomes "REST API returned error: not allowed".
             script_.replace(scripted_call::send,
                             local_service::error_reply(403, 1, "Forbidden", "not allowed"), 1);
         },
         [](conference_service& c) { return settled_text(c.send("hello")); },
         "REST API returned error: not allowed"},
    };
    // All cases share one joined conference, so each must leave it joined for the next; the status
    // check after every call makes sure of that.
    for (const refusal_case& each : cases) {
        SCOPED_TRACE(each.name);
        each.prepare();
        EXPECT_EQ(each.call(conference()), each.message);
        EXPECT_EQ(current_text(), std::to_string(static_cast<int>(status::joined)));
    }

    // And a refusal of its own kind: remote mute in an HMX conference.
    ASSERT_TRUE(leave().resolved());
    conference_options hmx;
    hmx.alias = "hmx-room";
    // This option is what brings the refusal about: in "room-y" of the first test, created without
    // it, the same remote mute succeeds.
    hmx.velto_voice = true;
    const auto created = settle_public(conference().create(hmx));
    ASSERT_TRUE(created.resolved()) << message_of(created.error);
    ASSERT_TRUE(join(*created.value).resolved());
    // Settled without settled_text, which would give only the message, as the type of the
    // exception is checked too.
    const auto refused_mute = settle_public(conference().remote_mute(true, remote_id));
    // Fatal, because rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(refused_mute.error);
    try {
        std::rethrow_exception(refused_mute.error);
    } catch (const zarvo::parla::conference_exception& refused) {
        EXPECT_STREQ(refused.what(), "Remote Mute Unavailable for Velto Voice Conferences!");
    } catch (...) {
        ADD_FAILURE() << "not a conference_exception";
    }
}

}  // namespace
