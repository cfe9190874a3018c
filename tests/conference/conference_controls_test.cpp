// The in-call controls of a joined conference object, against the local service and the engine
// stand-in.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conference/conference_object_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/spatial_audio.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

using mode = zp::internal::audio_capture_mode;

// Compared as a whole line through lines_equal, so it must match the logged text exactly,
// punctuation included. The capture-mode test counts its occurrences before and after each
// operation.
constexpr const char* kUniversalRefused =
    "Universal mode cannot be used for Opus Conference! Setting to Default mode.";

/// The class name of the exception `error` holds, for the few classes these operations fail
/// with.
std::string class_of(const std::exception_ptr& error) {
    // An exception_ptr can only be inspected by rethrowing it, and it must not be null, which is
    // why the tests assert that an operation failed before they ask for the class. Handlers are
    // tried from top to bottom, so a class derived from another listed one has to stand before its
    // base.
    try {
        std::rethrow_exception(error);
    } catch (const zp::conference_state_exception&) {
        return "conference_state_exception";
    } catch (const zp::spatial_placement_exception&) {
        return "spatial_placement_exception";
    } catch (const zp::restapi_exception& e) {
        // The status becomes part of the name, so a table row can expect "restapi_exception 403"
        // with a single string comparison.
        return "restapi_exception " + std::to_string(e.status());
    } catch (const zp::http_exception& e) {
        return "http_exception " + std::to_string(e.status());
    } catch (const zp::media_engine_exception&) {
        return "media_engine_exception";
    } catch (const zp::conference_exception&) {
        return "conference_exception";
    } catch (...) {
        return "other";
    }
}

// Runs single controls of a conference object on the SDK thread and gathers what each one caused.
// A test first enters a conference, then passes an operation to run(), which blocks until it has
// ended, and afterwards compares the outcome with the engine's state and call record, the requests
// the local service received, the log and the mode held by the media factory. Several of these
// records keep growing during a test, so the checks work with a count taken beforehand, a fresh
// conference id or an engine instance number.
class ConferenceControls : public parla_test::ConferenceObjectFixture {
protected:
    using operation = std::function<nuvik::async_result<void>(conference&)>;

    void SetUp() override {
        ConferenceObjectFixture::SetUp();
        add_control_routes(kConference);
    }

    /// The ".../send" and ".../processing" routes of `id`, answered from the fixture's slots.
    void add_control_routes(const std::string& id) {
        // Every id gets the same two slots, so an answer set in a slot holds for all conferences
        // of the test. Changing it needs no new route.
        service_.add_route("POST", path_of(id, "/send"), answer_from(send_answer_));
        service_.add_route("POST", processing_path(id), answer_from(processing_answer_));
    }

    // The path carries the local user's id as well as the conference's, so a request for another
    // user would not be counted here.
    static std::string processing_path(const std::string& id) {
        return path_of(id, "/audio/") + kUserId + "/processing";
    }

    /// Runs `op` on the conference `id` on the SDK thread; how it ended.
    outcome<void> run(const operation& op, const std::string& id = kConference) {
        // The object is looked up inside the task, so both the lookup and the call happen on the
        // SDK thread. The operation and the id are captured by value because the task runs apart
        // from the caller's stack.
        auto ended = start_on(queue(), [this, op, id] { return op(object(id)); });
        return await(ended);
    }

    // Counts calls of every kind on every engine instance. Equal counts before and after an
    // operation therefore show that it made no engine call at all.
    std::size_t engine_calls() const { return engine::calls().size(); }

    // Reads the instance created last, so with several conferences it must be called before
    // another one is entered. The check is an EXPECT because ASSERT macros cannot be used in a
    // function that returns a value; an absent state then yields a default snapshot instead of an
    // invalid access.
    engine::engine_snapshot engine_now() const {
        const auto state = engine::engine_state(newest_engine());
        EXPECT_TRUE(state.has_value());
        return state.value_or(engine::engine_snapshot{});
    }

    mode factory_mode() {
        return run_on(queue(), [this] { return impl_->media_factory()->get_audio_capture_mode(); });
    }
    // Writes to the factory directly, past the conference, to plant a known value that a later
    // factory_mode() can be compared with.
    void set_factory_mode(mode m) {
        run_on(queue(), [this, m] { impl_->media_factory()->set_audio_capture_mode(m); });
    }

    // Takes the mode unchecked, so tests can also pass numbers cast to the enum that name no mode.
    static operation capture_mode(mode m) {
        return [m](conference& c) { return c.set_audio_capture_mode(m); };
    }

    // The slot is shared with the routes that answer from it, so set() takes effect on a route
    // that is already registered. The default reply counts as a success.
    const std::shared_ptr<reply_slot> send_answer_ =
        std::make_shared<reply_slot>(local_service::reply{});
    const std::shared_ptr<reply_slot> processing_answer_ =
        std::make_shared<reply_slot>(local_service::reply{});
};

// Joins for real first and only then overwrites the state, so the state is the one thing that can
// cause a refusal.
TEST_F(ConferenceControls, EveryControlIsRefusedOutsideTheJoinedState) {
    enter_joined();
    // Each operation must yield an async_result<void>, so the mode reader drops its value in a
    // continuation; its failure still has to come through that continuation.
    const std::vector<std::pair<const char*, operation>> controls = {
        {"set_mute", [](conference& c) { return c.set_mute(true); }},
        {"mute_output", [](conference& c) { return c.mute_output(true); }},
        {"set_remote_mute", [](conference& c) { return c.set_remote_mute(true, "peer-2"); }},
        {"set_video_sink", [](conference& c) { return c.set_video_sink(nullptr); }},
        {"get_audio_capture_mode",
         [](conference& c) { return c.get_audio_capture_mode().then([](mode) {}); }},
        {"send",
         [](conference& c) {
             nuvik::SendConferenceCommand command;
             command.message = "hello";
             return c.send(command);
         }},
        {"update_spatial_audio_configuration",
         [](conference& c) { return c.update_spatial_audio_configuration({}); }},
        {"set_audio_capture_mode (valid)", capture_mode(mode::unprocessed)},
        {"set_audio_capture_mode (out of range)", capture_mode(static_cast<mode>(9))},
    };
    // Taken after joining, so engine calls made on the way in do not count.
    const std::size_t calls_before = engine_calls();
    // If a refused operation stored the standard fallback or the out-of-range 9, this value would
    // change and the last check would see it.
    set_factory_mode(mode::unprocessed);
    for (const State state : {State::idle, State::joining, State::join_accepted, State::leaving}) {
        // Only the stored state changes here; no join or leave is carried out.
        run_on(queue(), [this, state] { seam::set_state(object(), state); });
        // Nine operations in four states give 36 refusals. The out-of-range mode must also fail
        // with the state exception, which shows that the state is checked before the argument.
        for (const auto& [name, op] : controls) {
            SCOPED_TRACE(std::string(name) + " in state " + std::to_string(state));
            const outcome<void> ended = run(op);
            ASSERT_FALSE(ended.resolved());
            EXPECT_EQ(class_of(ended.error), "conference_state_exception");
            // The message gives both states as numbers, and 3 is the joined state that the
            // controls require.
            EXPECT_EQ(message_of(ended.error),
                      "Invalid conference state: " + std::to_string(state) + ", required: 3");
        }
    }
    run_on(queue(), [this] { seam::set_state(object(), State::joined); });
    // A refused control leaves no trace: no engine call, no request to either route and no change
    // in the factory.
    EXPECT_EQ(engine_calls(), calls_before);
    EXPECT_TRUE(requests_to(path_of(kConference, "/send")).empty());
    EXPECT_TRUE(requests_to(processing_path(kConference)).empty());
    EXPECT_EQ(factory_mode(), mode::unprocessed);
}

TEST_F(ConferenceControls, MediaSwitchesReachTheEngine) {
    enter_joined();
    int sink_object = 0;
    // Only the address counts, since the test compares the pointer and never uses it as a sink.
    // The later set_video_sink(nullptr) takes it back before the local variable goes out of scope.
    auto* const sink = reinterpret_cast<zp::video_sink*>(&sink_object);
    ASSERT_TRUE(run([](conference& c) { return c.set_mute(true); }).resolved());
    ASSERT_TRUE(run([](conference& c) { return c.mute_output(true); }).resolved());
    // An id no participant has goes to the engine as it came.
    ASSERT_TRUE(
        run([](conference& c) { return c.set_remote_mute(true, "nobody/known"); }).resolved());
    ASSERT_TRUE(run([sink](conference& c) { return c.set_video_sink(sink); }).resolved());
    // A snapshot does not follow later changes, so it is taken again after the second round of
    // switches.
    engine::engine_snapshot now = engine_now();
    EXPECT_TRUE(now.muted);
    EXPECT_TRUE(now.output_muted);
    EXPECT_EQ(now.remote_mutes, (std::map<std::string, bool>{{"nobody/known", true}}));
    EXPECT_EQ(now.remote_video_sink, sink);

    ASSERT_TRUE(
        run([](conference& c) { return c.set_remote_mute(false, "nobody/known"); }).resolved());
    ASSERT_TRUE(run([](conference& c) { return c.set_video_sink(nullptr); }).resolved());
    now = engine_now();
    // Unmuting keeps the participant's entry and turns it to false; an erased entry would fail
    // this comparison.
    EXPECT_EQ(now.remote_mutes, (std::map<std::string, bool>{{"nobody/known", false}}));
    EXPECT_EQ(now.remote_video_sink, nullptr);

    // What the engine reports, and what it throws, come back unchanged.
    ASSERT_TRUE(run(capture_mode(mode::unprocessed)).resolved());
    // run() only takes operations without a value, so this one is started and awaited directly.
    auto reported = start_on(queue(), [this] { return object().get_audio_capture_mode(); });
    const outcome<mode> read = await(reported);
    ASSERT_TRUE(read.resolved()) << message_of(read.error);
    EXPECT_EQ(*read.value, mode::unprocessed);
    // Arms a failure for the next set_mute call, so it has to be set after the earlier mute and
    // right before the one meant to fail.
    engine::throw_on_next(engine::engine_call::set_mute,
                          std::make_exception_ptr(zp::media_engine_exception("mute refused")));
    const outcome<void> refused = run([](conference& c) { return c.set_mute(false); });
    ASSERT_FALSE(refused.resolved());
    EXPECT_EQ(message_of(refused.error), "mute refused");
}

TEST_F(ConferenceControls, RemoteMuteIsRefusedInHmxConferences) {
    seam::setup hmx;
    hmx.hmx = true;
    enter(std::move(hmx));
    // With peer-2 present in the conference, the refusal cannot come from an unknown participant
    // id.
    run_on(queue(), [this] { seam::add_participant(object(), "peer-2"); });
    const outcome<void> ended =
        run([](conference& c) { return c.set_remote_mute(true, "peer-2"); });
    ASSERT_FALSE(ended.resolved());
    EXPECT_EQ(class_of(ended.error), "conference_exception");
    EXPECT_EQ(message_of(ended.error), "Remote Mute Unavailable for Velto Voice Conferences!");
    // Looks at the call record as well as the resulting state, because a call that changed nothing
    // would not show in the snapshot.
    EXPECT_TRUE(engine::calls(engine::engine_call::set_remote_mute).empty());
    EXPECT_TRUE(engine_now().remote_mutes.empty());
}

TEST_F(ConferenceControls, SendResolvesOnAnySuccessStatus) {
    struct row {
        local_service::reply answer;
        const char* failure;  // the class of the failure; null: resolves
    };
    // The 201 reply claims to be JSON and is not, yet the send resolves: on success the body does
    // not decide the result. The failures keep their status, as a REST error for the 403 and as a
    // plain HTTP error for the empty 500.
    const std::vector<row> rows = {
        {local_service::reply{}, nullptr},
        {local_service::reply{201, {{"Content-Type", "application/json"}}, "not json", {}},
         nullptr},
        {local_service::reply{204, {}, "", {}}, nullptr},
        {status_reply(403), "restapi_exception 403"},
        {local_service::reply{500, {}, "", {}}, "http_exception 500"},
    };
    enter_joined();
    std::size_t sent = 0;
    for (const row& each : rows) {
        SCOPED_TRACE(each.answer.status);
        send_answer_->set(each.answer);
        const outcome<void> ended = run([](conference& c) {
            nuvik::SendConferenceCommand command;
            // The quotation marks must survive the JSON encoding; the received body is compared as
            // a parsed value further down.
            command.message = "hello \"all\"";
            return c.send(command);
        });
        if (each.failure == nullptr) {
            EXPECT_TRUE(ended.resolved()) << message_of(ended.error);
        } else {
            ASSERT_FALSE(ended.resolved());
            EXPECT_EQ(class_of(ended.error), each.failure);
        }
        const auto bodies = bodies_to(path_of(kConference, "/send"));
        // The counter grows by one per row, so after the fifth row five bodies are expected. A
        // failed send is thus posted exactly once and not repeated.
        ASSERT_EQ(bodies.size(), ++sent);
        EXPECT_EQ(bodies.back(), (boost::json::value{{"message", "hello \"all\""}}));
    }
}

TEST_F(ConferenceControls, SpatialBatchesGoToTheManager) {
    enter_joined();
    // This conference was entered without a spatial audio manager, so even a well-formed position
    // is refused.
    const outcome<void> without = run([](conference& c) {
        zp::spatial_audio_batch_update batch;
        batch.set_spatial_position("peer-2", {1, 0, 0});
        return c.update_spatial_audio_configuration(std::move(batch));
    });
    ASSERT_FALSE(without.resolved());
    EXPECT_EQ(class_of(without.error), "spatial_placement_exception");
    EXPECT_EQ(message_of(without.error), "Spatial audio is not enabled");

    // A second conference lives beside the first, which is why the following runs name its id
    // explicitly.
    const std::string spatial = "conf-spatial";
    add_conference(spatial);
    seam::setup with_manager;
    with_manager.spatial_audio_manager = true;
    enter(std::move(with_manager), spatial);
    // The manager's own checks answer: an empty batch resolves, a non-finite position fails.
    EXPECT_TRUE(run([](conference& c) { return c.update_spatial_audio_configuration({}); }, spatial)
                    .resolved());
    const outcome<void> refused = run(
        [this](conference& c) {
            zp::spatial_audio_batch_update batch;
            // One coordinate that is not a number is enough for a refusal. The different message,
            // compared with the conference above, shows that the batch got as far as the manager.
            batch.set_spatial_position(kUserId, {std::nan(""), 0, 0});
            return c.update_spatial_audio_configuration(std::move(batch));
        },
        spatial);
    ASSERT_FALSE(refused.resolved());
    EXPECT_EQ(class_of(refused.error), "spatial_placement_exception");
    EXPECT_EQ(message_of(refused.error), "Spatial position must be finite");
}

TEST_F(ConferenceControls, CaptureModeFollowsTheConferenceCodecAndSource) {
    // One row is one conference and one request. For example {true, true, false, universal, true,
    // standard, true, true} is HMX with Opus and no own source: universal is warned about,
    // standard is logged, stored and given to the engine, and the service is told that audio is
    // processed.
    struct row {
        bool hmx;
        bool opus;
        // Set when the conference gets an audio source of its own before it is entered. In all
        // such rows the engine is not told the mode, while logging, fallback and the request to
        // the service stay the same.
        bool source;
        mode requested;
        bool warning;
        mode effective;                        // logged; stored in the media factory on a fallback
        bool engine_told;                      // with `effective`
        // Follows the effective mode, not the requested one: standard gives true and unprocessed
        // gives false, so a universal request that fell back also gives true.
        std::optional<bool> audio_processing;  // the ".../processing" body; none: no request
    };
    const std::vector<row> rows = {
        // Conferences without the HMX flag use Opus, whatever the Opus byte says.
        {false, false, false, mode::standard, false, mode::standard, true, std::nullopt},
        {false, false, false, mode::universal, true, mode::standard, true, std::nullopt},
        {false, false, false, mode::unprocessed, false, mode::unprocessed, true, std::nullopt},
        {false, true, false, mode::universal, true, mode::standard, true, std::nullopt},
        {false, false, true, mode::universal, true, mode::standard, false, std::nullopt},
        {false, false, true, mode::unprocessed, false, mode::unprocessed, false, std::nullopt},
        // HMX without Opus takes every mode and tells the service nothing.
        {true, false, false, mode::standard, false, mode::standard, true, std::nullopt},
        {true, false, false, mode::universal, false, mode::universal, true, std::nullopt},
        {true, false, false, mode::unprocessed, false, mode::unprocessed, true, std::nullopt},
        {true, false, true, mode::universal, false, mode::universal, false, std::nullopt},
        // HMX carrying Opus: the service hears whether the audio is processed.
        {true, true, false, mode::standard, false, mode::standard, true, true},
        {true, true, false, mode::universal, true, mode::standard, true, true},
        {true, true, false, mode::unprocessed, false, mode::unprocessed, true, false},
        {true, true, true, mode::unprocessed, false, mode::unprocessed, false, false},
        {true, true, true, mode::universal, true, mode::standard, false, true},
    };
    int source_object = 0;
    // Again only an address. It outlives every conference that holds it, because each one is
    // destroyed at the end of its row.
    auto* const source = reinterpret_cast<zp::audio_source*>(&source_object);
    int index = 0;
    for (const row& each : rows) {
        // Requests are looked up by path, so a fresh id per row keeps the bodies of earlier rows
        // out of the checks.
        const std::string id = "conf-mode-" + std::to_string(index++);
        SCOPED_TRACE(id + ": hmx " + std::to_string(each.hmx) + ", opus " +
                     std::to_string(each.opus) + ", source " + std::to_string(each.source) +
                     ", mode " + std::to_string(static_cast<int>(each.requested)));
        add_conference(id);
        add_control_routes(id);
        // The source is set on the object before enter(), so it is already in place when the
        // engine is created.
        if (each.source) {
            run_on(queue(), [this, id, source] { object(id).set_audio_source(source); });
        }
        seam::setup wanted;
        wanted.hmx = each.hmx;
        wanted.opus = each.opus;
        enter(std::move(wanted), id);
        // The engine's call record spans all rows; this number later picks out the calls of this
        // row's instance.
        const std::uint64_t instance = newest_engine();
        // The library's capture-mode service stores the requested mode before it calls the
        // conference; a mode neither requested nor effective shows what the conference stores.
        mode untouched = mode::standard;
        // At most two values are excluded, so the loop advances at most twice. For unprocessed
        // requested and effective, standard already differs from both and is kept.
        while (untouched == each.requested || untouched == each.effective) {
            untouched = static_cast<mode>(static_cast<int>(untouched) + 1);
        }
        set_factory_mode(untouched);
        // The log also keeps the lines of earlier rows, so both counts are taken just before the
        // operation and compared as differences.
        const std::size_t warnings = log_.lines_equal(kUniversalRefused).size();
        const std::size_t infos = log_.lines_equal("Setting audio processing mode: " +
                                                   std::to_string(static_cast<int>(each.effective)))
                                      .size();

        const outcome<void> ended = run(capture_mode(each.requested), id);
        EXPECT_TRUE(ended.resolved()) << message_of(ended.error);

        EXPECT_EQ(log_.lines_equal(kUniversalRefused).size(), warnings + (each.warning ? 1 : 0));
        // Exactly one line names the effective mode, also in rows where the engine is not told
        // because of an own source.
        EXPECT_EQ(log_.lines_equal("Setting audio processing mode: " +
                                   std::to_string(static_cast<int>(each.effective)))
                      .size(),
                  infos + 1);
        // Only the fallback stores a mode.
        EXPECT_EQ(factory_mode(), each.warning ? mode::standard : untouched);
        std::vector<std::string> told;
        for (const auto& call : engine::calls(engine::engine_call::set_audio_capture_mode)) {
            if (call.object == instance) {
                told.push_back(call.arguments);
            }
        }
        if (each.engine_told) {
            // Comparing the whole list demands a single call with the effective mode; a first call
            // with the refused universal mode would fail here.
            EXPECT_EQ(told,
                      std::vector<std::string>{std::to_string(static_cast<int>(each.effective))});
        } else {
            EXPECT_TRUE(told.empty());
        }
        const auto bodies = bodies_to(processing_path(id));
        if (each.audio_processing) {
            // The number of bodies is asserted first because the next check indexes into them.
            ASSERT_EQ(bodies.size(), 1U);
            EXPECT_EQ(
                bodies[0],
                (boost::json::value{
                    {"send", {{"audioProcessing", *each.audio_processing}, {"audioDelay", 0}}}}));
        } else {
            EXPECT_TRUE(bodies.empty());
        }
        destroy(id);
    }
}

TEST_F(ConferenceControls, CaptureModeFailsWithTheLastFailureAndUndoesNothing) {
    struct row {
        unsigned processing_status;
        bool engine_throws;
        const char* failure;  // class of the joined failure
    };
    const std::vector<row> rows = {
        {500, false, "http_exception 500"},
        {200, true, "media_engine_exception"},
    };
    // HMX with Opus and no own source is the combination in which both the service and the engine
    // are told, so either one can fail alone.
    seam::setup hmx_opus;
    hmx_opus.hmx = true;
    hmx_opus.opus = true;
    enter(std::move(hmx_opus));
    std::size_t posted = 0;
    for (const row& each : rows) {
        SCOPED_TRACE(each.failure);
        processing_answer_->set(status_reply(each.processing_status));
        if (each.engine_throws) {
            // Armed only in the second row, where the service answers 200 and the failure
            // therefore has to come from the engine.
            engine::throw_on_next(engine::engine_call::set_audio_capture_mode,
                                  std::make_exception_ptr(zp::media_engine_exception("no mode")));
        }
        // Planted anew in each row, so the standard mode found afterwards was stored by this row's
        // fallback and is not left over from the row before.
        set_factory_mode(mode::universal);
        const outcome<void> ended = run(capture_mode(mode::universal));
        ASSERT_FALSE(ended.resolved());
        EXPECT_EQ(class_of(ended.error), each.failure);
        // The part that worked stays, and so does the fallback stored in the factory.
        EXPECT_EQ(bodies_to(processing_path(kConference)).size(), ++posted);
        EXPECT_EQ(factory_mode(), mode::standard);
        EXPECT_EQ(engine_now().capture_mode, mode::standard);
    }
    // With the engine left at the standard mode, the unprocessed one shows the engine was told
    // even while the service refused.
    processing_answer_->set(status_reply(500));
    ASSERT_FALSE(run(capture_mode(mode::unprocessed)).resolved());
    EXPECT_EQ(engine_now().capture_mode, mode::unprocessed);
}

TEST_F(ConferenceControls, UnknownCaptureModeCallsNothing) {
    // A valid mode would reach both the engine and the service in this kind of conference, so
    // their silence below is due to the mode alone.
    seam::setup hmx_opus;
    hmx_opus.hmx = true;
    hmx_opus.opus = true;
    enter(std::move(hmx_opus));
    set_factory_mode(mode::unprocessed);
    const std::size_t calls_before = engine_calls();
    // One number below the range and two above it.
    for (const int value : {-1, 3, 7}) {
        SCOPED_TRACE(value);
        const outcome<void> ended = run(capture_mode(static_cast<mode>(value)));
        ASSERT_FALSE(ended.resolved());
        EXPECT_EQ(class_of(ended.error), "conference_exception");
        // The number appears in the message as it was given, so -1 reads "Invalid audio capture
        // mode: -1".
        EXPECT_EQ(message_of(ended.error), "Invalid audio capture mode: " + std::to_string(value));
    }
    EXPECT_EQ(engine_calls(), calls_before);
    EXPECT_TRUE(requests_to(processing_path(kConference)).empty());
    EXPECT_EQ(factory_mode(), mode::unprocessed);
}

}  // namespace
