// A conference's media object over the engine stand-in: the engine calls it makes, on which
// thread and with which arguments, how engine failures come back, and its teardown.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/nuvik/media/media.hpp"
#include "internal/nuvik/media/system_permissions.hpp"
#include "internal/nuvik/media/system_permissions_hook.hpp"
#include "internal/nuvik/rest/messages/media_description.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "media/media_test_support.hpp"
#include "media_engine/engine_fixture.hpp"
#include "media_engine/recording_listeners.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine.hpp"
#include "zarvo/parla/media_engine_base.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

using namespace std::chrono_literals;
namespace parla = zarvo::parla;
namespace internal = zarvo::parla::internal;
namespace controls = zarvo::parla::internal::testing;
namespace hook = nuvik::system_permissions_hook;
using controls::engine_call;
using internal::media_state;
using media_test::text_of;
using nuvik::media;
using parla_test::run_on;
using media_ptr = nuvik::async_destructible_ptr<media>;
using permission = nuvik::system_permissions::permissions;

/// The call log's name of an engine instance's deletion.
const std::string destroyed = controls::to_string(engine_call::engine_destroy);

/// Stand-ins for the application's sinks and source: the engine only keeps their addresses.
template <class T>
T* fake(int& object) {
    // The result is an address to compare and must not be dereferenced as a `T`. Different ints
    // give different addresses, so swapped arguments show up in the engine's state.
    return reinterpret_cast<T*>(&object);
}

// The description is built afresh with the same content at each call, so a test can call it again
// to get the text it expects in the engine's log.
nuvik::Description offer() {
    nuvik::Description description;
    description.type = "offer";
    description.oid = "offer-1";
    description.sdp = media_engine_test::alice_audio_and_video();
    return description;
}

// A single candidate, which the call log shows as "1 items".
std::vector<nuvik::Candidate> one_candidate() {
    nuvik::Candidate candidate;
    candidate.mid = "0";
    candidate.mline_index = 0;
    candidate.sdp = "candidate:1 1 udp 2122260223 192.0.2.10 50000 typ host";
    return {candidate};
}

// The fixture keeps two threads apart: the media object is called on the SDK queue, while its
// engine work goes to the media queue. The object is assembled here from its parts, without the
// factory, so the tests hold the core and both queues themselves.
class MediaObject : public ::testing::Test {
protected:
    void SetUp() override {
        controls::reset();
        // Both thread ids are taken from inside the queues, for comparison with the thread noted
        // in each call record.
        media_thread = run_on(*media_queue, [] { return std::this_thread::get_id(); });
        sdk_thread = run_on(*sdk_queue, [] { return std::this_thread::get_id(); });
        permissions = run_on(*sdk_queue, [this] {
            return std::make_unique<nuvik::system_permissions>(*sdk_queue, *media_queue);
        });
        // The core and the engine instance are created on the media queue, the thread on which the
        // tests expect the later engine calls.
        core = run_on(*media_queue, [this] {
            return internal::media_engine_base::create(devices, parla::log_level::off, {});
        });
        auto listener = std::make_unique<media_engine_test::session_recorder>();
        // The reference is taken before the listener is moved into the media object below. Moving
        // the owning pointer does not move the recorder, so the engine's reference stays valid as
        // long as the media object keeps the listener.
        media_engine_test::session_recorder& events = *listener;
        auto engine = run_on(*media_queue, [&] {
            return internal::media_engine::create(core, events, "local-user", true, true);
        });
        // The instance just created is the last in the list of live ones. Its id is what later
        // separates its calls from the rest of the log.
        engine_id = controls::live_engines().back();
        // Engine and listener are moved into the media object, whereas the queues and the
        // permissions are lent by reference and have to outlive it.
        subject = run_on(*sdk_queue, [&] {
            return media::async_destructible_base_do_create(*sdk_queue, *media_queue, *permissions,
                                                            std::move(engine), std::move(listener));
        });
        controls::reset();  // the call log starts with the media object
    }

    // The media object goes first, as it refers to the permissions and both queues. The
    // permissions are destroyed on the SDK queue, so that queue must still run, and the fixture's
    // share of the core is dropped before the queues go. A test that has destroyed the object
    // itself left `subject` empty, and the first step is skipped.
    void TearDown() override {
        if (subject) {
            auto gone = destroy_subject();
            EXPECT_EQ(text_of(gone), "done");
        }
        run_on(*sdk_queue, [this] { permissions.reset(); });
        core.reset();
        media_queue.reset();
        sdk_queue.reset();
        controls::reset();
    }

    /// Destroys the media object as its owner does: its teardown, then its deletion.
    std::future<std::string> destroy_subject() {
        // The move empties `subject`, so a test may call this once and `TearDown` will not repeat
        // it. The future settles when the teardown is through.
        return run_on(*sdk_queue, [this] {
            return media_test::watch(
                *sdk_queue, nuvik::async_destructible_deleter<media>::destroy(std::move(subject)));
        });
    }

    /// Calls `operation` on the media object on the SDK thread and watches its result.
    template <class F>
    std::future<std::string> call(F operation) {
        // `operation` is borrowed because the task is over when `run_on` returns; what may still
        // be pending is the result it started.
        return run_on(*sdk_queue, [this, &operation] {
            return media_test::watch(*sdk_queue, operation(*subject));
        });
    }

    // The default peer state makes no restart of the peer connection; passing `close` does.
    std::future<std::string> negotiate(
        media_state state, std::vector<nuvik::Candidate> candidates,
        nuvik::PeerConnectionState peer = nuvik::PeerConnectionState::default_) {
        return call([&](media& m) {
            // The candidates are moved out, which is fine for an operation that `call` runs once.
            return m.set_remote_description_and_create_answer(offer(), std::move(candidates), state,
                                                              peer);
        });
    }

    /// This engine instance's calls since the last reset of the controls.
    std::vector<controls::call_record> engine_calls() const {
        // Records of other objects, such as the core, are dropped, so the expected lists name this
        // instance's calls alone.
        std::vector<controls::call_record> ours;
        for (controls::call_record& record : controls::calls()) {
            if (record.object == engine_id) {
                ours.push_back(std::move(record));
            }
        }
        return ours;
    }

    std::vector<std::string> engine_call_names() const {
        std::vector<std::string> names;
        for (const controls::call_record& record : engine_calls()) {
            names.emplace_back(controls::to_string(record.call));
        }
        return names;
    }

    // Declared first, so it outlives the other members should a failed setup leave them to the
    // destructor.
    media_test::permission_hook_scope platform;
    std::unique_ptr<nuvik::task_queue> sdk_queue = nuvik::task_queue::create("nuviksdk");
    // This type lets a test shut the queue early while the queue object, to which the media object
    // holds a reference, stays in place.
    std::unique_ptr<media_test::shuttable_queue> media_queue =
        std::make_unique<media_test::shuttable_queue>("nuvik_media");
    std::thread::id media_thread;
    std::thread::id sdk_thread;
    std::unique_ptr<nuvik::system_permissions> permissions;
    media_engine_test::device_recorder devices;
    std::shared_ptr<internal::media_engine_base> core;
    std::uint64_t engine_id = 0;
    media_ptr subject;
};

TEST_F(MediaObject, EveryEngineCallRunsOnTheMediaThreadInOrderWithItsArguments) {
    // Four separate ints give four distinct addresses for the pointer checks at the end of the
    // test.
    int sink = 0, encoded_sink = 0, source = 0, video_sink = 0;
    auto codecs = parla_test::start_on(*sdk_queue, [&] {
        return subject->init(fake<parla::audio_sink>(sink),
                             fake<parla::video_sink_encoded>(encoded_sink),
                             fake<parla::audio_source>(source), true, false);
    });
    // The initialisation is awaited before the negotiation starts, and the negotiation before the
    // calls that follow, so the order of the log does not depend on timing.
    const auto initialised = parla_test::await(codecs);
    ASSERT_TRUE(initialised.resolved());
    EXPECT_TRUE(initialised.value->receives_video);

    auto answer = parla_test::start_on(*sdk_queue, [&] {
        return subject->set_remote_description_and_create_answer(
            offer(), one_candidate(), media_state{true, false},
            nuvik::PeerConnectionState::default_);
    });
    const auto answered = parla_test::await(answer);
    ASSERT_TRUE(answered.resolved()) << parla_test::message_of(answered.error);
    // Searching backwards from position 0 can match at the very start alone, so this checks that
    // the answer begins with the SDP version line.
    EXPECT_EQ(answered.value->rfind("v=0", 0), 0u);

    // Posted together, so they reach the engine in this order.
    std::vector<std::future<std::string>> in_call = run_on(*sdk_queue, [&] {
        std::vector<std::future<std::string>> watched;
        // The results have different value types. The generic lambda turns them into the same kind
        // of future, so they fit into one vector.
        const auto add = [&](auto&& result) {
            watched.push_back(media_test::watch(*sdk_queue, std::move(result)));
        };
        add(subject->set_mute(true));
        add(subject->set_output_mute(true));
        add(subject->set_remote_mute(true, "bob"));
        add(subject->get_audio_levels());
        add(subject->get_telemetry_stats({"alice", "bob"}));
        add(subject->create_state_dump());
        add(subject->set_audio_capture_mode(internal::audio_capture_mode::unprocessed));
        // Queued behind the mode change, this read shows that a getter takes its turn too. The
        // value it delivers is checked by a second read further down.
        add(subject->get_audio_capture_mode());
        add(subject->set_video_sink(fake<parla::video_sink>(video_sink)));
        return watched;
    });
    for (auto& outcome : in_call) {
        EXPECT_EQ(text_of(outcome), "done");  // and on the SDK thread
    }
    auto mode = parla_test::start_on(*sdk_queue, [&] { return subject->get_audio_capture_mode(); });
    // The mode set above comes back, which shows that the getter returns the engine's value and
    // not just success.
    EXPECT_EQ(parla_test::await(mode).value, internal::audio_capture_mode::unprocessed);

    // The complete call list in order. The negotiation asked for `media_state{true, false}`, audio
    // on and video off, and the engine gets it as "false, true". The last entry is the second mode
    // read, made after the batch had settled.
    const std::vector<std::pair<engine_call, std::string>> expected = {
        {engine_call::init, ""},  // pointers: checked in the engine's state below
        {engine_call::create_peer_connection, "false"},
        {engine_call::set_remote_description, "0, offer, " + offer().sdp},
        {engine_call::set_local_media, "false, true"},  // video first
        {engine_call::add_ice_candidates, "1 items"},
        {engine_call::create_answer, ""},
        {engine_call::set_mute, "true"},
        {engine_call::set_output_mute, "true"},
        {engine_call::set_remote_mute, "true, bob"},
        {engine_call::get_audio_levels, ""},
        {engine_call::get_telemetry_stats, "[alice, bob]"},
        {engine_call::create_state_dump, ""},
        {engine_call::set_audio_capture_mode, "2"},
        {engine_call::get_audio_capture_mode, ""},
        {engine_call::set_video_sink, ""},
        {engine_call::get_audio_capture_mode, ""},
    };
    const std::vector<controls::call_record> made = engine_calls();
    // The loop below indexes `expected` with the size of `made`, so differing sizes must stop the
    // test here.
    ASSERT_EQ(made.size(), expected.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(controls::to_string(expected[i].first));
        EXPECT_EQ(made[i].call, expected[i].first);
        // An empty text means that the arguments are not compared, not that they must be empty.
        if (!expected[i].second.empty()) {
            EXPECT_EQ(made[i].arguments, expected[i].second);
        }
        EXPECT_EQ(made[i].thread, media_thread);
    }

    const auto state = controls::engine_state(engine_id);
    // The engine's own view of the pointers is needed because the call log does not check them.
    ASSERT_TRUE(state.has_value());
    // `init` hands the engine the encoded video sink first, the audio sink second.
    EXPECT_EQ(state->encoded_sink, fake<parla::video_sink_encoded>(encoded_sink));
    EXPECT_EQ(state->sink, fake<parla::audio_sink>(sink));
    EXPECT_EQ(state->source, fake<parla::audio_source>(source));
    // `init` was given true and then false as its last two arguments; being different, they would
    // reveal a swap.
    EXPECT_TRUE(state->hmx_conference);
    EXPECT_FALSE(state->no_video_forwarding);
    EXPECT_EQ(state->remote_candidates, 1u);
    EXPECT_TRUE(state->muted);
    EXPECT_TRUE(state->output_muted);
    // `at` throws if no mute was stored under this name, so a lost entry fails the test as well as
    // a wrong value.
    EXPECT_EQ(state->remote_mutes.at("bob"), true);
    EXPECT_EQ(state->remote_video_sink, fake<parla::video_sink>(video_sink));
}

// Without local media nothing is asked; a "close" state restarts the peer connection; an empty
// candidate list is still handed over before the answer.
TEST_F(MediaObject, ANegotiationWithoutMediaAsksNothingAndStillHandsOverNoCandidates) {
    auto answer = negotiate(media_state{false, false}, {}, nuvik::PeerConnectionState::close);
    EXPECT_EQ(text_of(answer), "done");
    EXPECT_EQ(hook::asks(permission::microphone) + hook::asks(permission::camera), 0);
    const std::vector<controls::call_record> made = engine_calls();
    // A negotiation without media makes the same five engine calls as one with media; what differs
    // is their arguments.
    ASSERT_EQ(made.size(), 5u);
    EXPECT_EQ(made[0].arguments, "true");          // create_peer_connection(restart)
    EXPECT_EQ(made[2].arguments, "false, false");  // set_local_media
    EXPECT_EQ(made[3].call, engine_call::add_ice_candidates);
    EXPECT_EQ(made[3].arguments, "0 items");
    EXPECT_EQ(made[4].call, engine_call::create_answer);
}

TEST_F(MediaObject, ARefusedPermissionMakesNoEngineCall) {
    // Both permissions refuse, but each negotiation below needs just one of them, so the error
    // must name the medium that was asked for.
    hook::set(permission::microphone, 2);
    hook::set(permission::camera, 2);
    auto audio = negotiate(media_state{true, false}, one_candidate());
    EXPECT_EQ(text_of(audio), media_test::denied_microphone);
    auto video = negotiate(media_state{false, true}, one_candidate());
    EXPECT_EQ(text_of(video), media_test::denied_camera);
    // The permission comes before the first engine step, so after a refusal not even the peer
    // connection has been created.
    EXPECT_TRUE(engine_calls().empty());
}

// One row per failing step and kind of throw. The check is a function pointer so that rows with
// different exception classes fit one table.
struct failing_step_case {
    engine_call step;
    bool standard;  // a `std::exception`, or an int
    bool (*is_expected_class)(const std::exception_ptr&);
    // Null for the rows that throw an int, which carries no message to compare.
    const char* text;
};

// The order in which a negotiation calls the engine. The tests below derive their expected logs
// from it, so a change of that order in the media object has to be followed here.
const engine_call negotiation_steps[] = {
    engine_call::create_peer_connection, engine_call::set_remote_description,
    engine_call::set_local_media, engine_call::add_ice_candidates, engine_call::create_answer};

TEST_F(MediaObject, AFailingNegotiationStepEndsItWithItsTranslatedError) {
    // A `std::exception` comes back as the class that belongs to the step, with its message kept,
    // except for the peer connection, whose error has a fixed text. A throw that is not a
    // `std::exception` comes back unchanged.
    const failing_step_case cases[] = {
        {engine_call::create_peer_connection, true,
         &parla_test::holds<parla::create_peer_connection_exception>, "CreatePeerConnectionError"},
        {engine_call::set_remote_description, true,
         &parla_test::holds<parla::remote_description_exception>, "engine says no"},
        {engine_call::set_local_media, true,
         &parla_test::holds<parla::remote_description_exception>, "engine says no"},
        {engine_call::add_ice_candidates, true, &parla_test::holds<parla::ice_candidate_exception>,
         "engine says no"},
        {engine_call::create_answer, true, &parla_test::holds<parla::create_answer_exception>,
         "engine says no"},
        {engine_call::create_peer_connection, false, &parla_test::holds<int>, nullptr},
        {engine_call::set_local_media, false, &parla_test::holds<int>, nullptr},
        {engine_call::create_answer, false, &parla_test::holds<int>, nullptr},
    };
    for (const failing_step_case& c : cases) {
        SCOPED_TRACE(std::string(controls::to_string(c.step)) +
                     (c.standard ? " throws a std::exception" : " throws an int"));
        // The cases share one media object, so a failed negotiation must leave it able to start
        // the next. The reset removes the previous case's calls from the log.
        controls::reset();
        controls::throw_on_next(
            c.step, c.standard ? std::make_exception_ptr(std::runtime_error("engine says no"))
                               : std::make_exception_ptr(7));
        // Audio and video are both requested, and the engine call named by the case is the one
        // armed to throw.
        auto answer = parla_test::start_on(*sdk_queue, [&] {
            return subject->set_remote_description_and_create_answer(
                offer(), one_candidate(), media_state{true, true},
                nuvik::PeerConnectionState::default_);
        });
        const auto failed = parla_test::await(answer);
        ASSERT_TRUE(failed.error);
        EXPECT_TRUE(c.is_expected_class(failed.error));
        if (c.standard) {
            // Besides its specific class, the error must also match the common engine exception,
            // so a caller can handle the translated errors through that one type.
            EXPECT_TRUE(parla_test::holds<parla::media_engine_exception>(failed.error));
            EXPECT_EQ(parla_test::message_of(failed.error), c.text);
        } else {
            // An int in an exception pointer can be inspected only by rethrowing it, and the value
            // 7 shows it is the thrown one.
            try {
                std::rethrow_exception(failed.error);
            } catch (int value) {
                EXPECT_EQ(value, 7);
            } catch (...) {
                ADD_FAILURE() << "not the engine's own throw";
            }
        }
        std::vector<std::string> through_failing_step;
        for (const engine_call step : negotiation_steps) {
            through_failing_step.emplace_back(controls::to_string(step));
            if (step == c.step) {
                break;
            }
        }
        EXPECT_EQ(engine_call_names(), through_failing_step);
    }
}

// The engine goes only once the negotiation in flight has delivered its outcome.
TEST_F(MediaObject, TeardownWaitsForTheNegotiationInFlight) {
    // The hold stops the media thread inside the negotiation's last engine call until `release`,
    // which leaves the test time to start the teardown.
    const controls::call_hold hold = controls::hold_next(engine_call::create_answer);
    auto deletions_seen_at_delivery = std::make_shared<std::promise<std::size_t>>();
    run_on(*sdk_queue, [&] {
        subject
            ->set_remote_description_and_create_answer(offer(), one_candidate(),
                                                       media_state{true, true},
                                                       nuvik::PeerConnectionState::default_)
            .then([deletions_seen_at_delivery](std::string&&) {
                // The handler counts the engine deletions logged so far, at the moment the outcome
                // is delivered. 0 means the engine was still alive then.
                deletions_seen_at_delivery->set_value(
                    controls::calls(engine_call::engine_destroy).size());
            })
            .on_error([deletions_seen_at_delivery](std::exception_ptr&&) {
                // An unexpected failure reports 99, which cannot be taken for the expected 0.
                deletions_seen_at_delivery->set_value(99);
            });
    });
    // Once the hold is reached, the negotiation is known to be inside the engine, and the teardown
    // below really starts in the middle of it.
    ASSERT_TRUE(hold.wait_until_reached(5000ms));
    auto gone = destroy_subject();
    // The empty task lets SDK work posted earlier run first, so the pending check is not passed
    // just by being early.
    run_on(*sdk_queue, [] {});
    EXPECT_TRUE(media_test::still_pending(gone));
    EXPECT_EQ(controls::live_objects().engines, 1);

    hold.release();
    auto delivered = deletions_seen_at_delivery->get_future();
    ASSERT_EQ(delivered.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(delivered.get(), 0u);
    EXPECT_EQ(text_of(gone), "done");
    // The deletion is the last call in the log, after the answer that was held back.
    EXPECT_EQ(engine_call_names().back(), destroyed);
    EXPECT_EQ(controls::live_objects().engines, 0);
}

// Negotiations that wait for the user's permission answers hold the engine too, whatever the
// answers: it goes only once the last of them has delivered its outcome.
TEST_F(MediaObject, TeardownWaitsForTheNegotiationsWaitingForAPermissionAnswer) {
    hook::set(permission::microphone, 0, hook::prompt_answer::later);
    hook::set(permission::camera, 0, hook::prompt_answer::later);
    // The outcome and the deletion count are taken together in the handler. Read later by the
    // test, the count could already include a deletion that followed the delivery.
    struct delivery {
        std::string outcome;
        std::size_t deletions_seen = 0;
    };
    // Starts a negotiation and returns without waiting for it. The promise is shared between the
    // two handlers, of which one will set it.
    const auto start = [this](media_state state) {
        auto delivered = std::make_shared<std::promise<delivery>>();
        run_on(*sdk_queue, [&] {
            subject
                ->set_remote_description_and_create_answer(offer(), one_candidate(), state,
                                                           nuvik::PeerConnectionState::default_)
                .then([delivered](std::string&&) {
                    delivered->set_value(
                        {"done", controls::calls(engine_call::engine_destroy).size()});
                })
                .on_error([delivered](std::exception_ptr&& error) {
                    delivered->set_value({parla_test::message_of(error),
                                          controls::calls(engine_call::engine_destroy).size()});
                });
        });
        return delivered->get_future();
    };
    auto with_audio = start(media_state{true, false});
    auto with_video = start(media_state{false, true});
    // Both negotiations must be waiting at their prompts before the teardown begins; otherwise it
    // might start with one of them not yet asking.
    ASSERT_TRUE(parla_test::wait_until([] {
        return hook::held_prompts(permission::microphone) == 1 &&
               hook::held_prompts(permission::camera) == 1;
    }));
    auto gone = destroy_subject();
    // One round through the SDK queue, the media queue and the SDK queue again gives work that
    // hops between them a chance to arrive. A teardown that did not wait would then show up as
    // finished.
    const auto settle = [this] {
        run_on(*sdk_queue, [] {});
        run_on(*media_queue, [] {});
        run_on(*sdk_queue, [] {});
    };
    settle();
    EXPECT_TRUE(media_test::still_pending(gone));
    EXPECT_EQ(controls::live_objects().engines, 1);

    // The refusal ends the video negotiation without an engine call, and with audio still waiting
    // it must not let the engine go.
    ASSERT_TRUE(hook::answer_prompt(permission::camera, false));
    ASSERT_EQ(with_video.wait_for(5s), std::future_status::ready);
    const delivery refused = with_video.get();
    EXPECT_EQ(refused.outcome, media_test::denied_camera);
    EXPECT_EQ(refused.deletions_seen, 0u);
    settle();
    EXPECT_TRUE(media_test::still_pending(gone)) << "the microphone's answer is still awaited";
    EXPECT_EQ(controls::live_objects().engines, 1);

    ASSERT_TRUE(hook::answer_prompt(permission::microphone, true));
    // This negotiation gets its permission after the teardown began and still has to run its
    // engine steps, so the engine must be kept for it.
    ASSERT_EQ(with_audio.wait_for(5s), std::future_status::ready);
    const delivery granted = with_audio.get();
    EXPECT_EQ(granted.outcome, "done") << "begun before the teardown, it runs to its end";
    EXPECT_EQ(granted.deletions_seen, 0u);
    EXPECT_EQ(text_of(gone), "done");
    // The five steps appear once, from the audio negotiation; the refused one adds nothing. The
    // deletion follows them.
    std::vector<std::string> expected;
    for (const engine_call step : negotiation_steps) {
        expected.emplace_back(controls::to_string(step));
    }
    expected.push_back(destroyed);
    EXPECT_EQ(engine_call_names(), expected);
    EXPECT_EQ(controls::live_objects().engines, 0);
}

TEST_F(MediaObject, CallsQueuedBeforeTheTeardownStillReachTheEngine) {
    // Holding the first call keeps the media thread busy, so the other two are still waiting in
    // the queue when the teardown starts.
    const controls::call_hold hold = controls::hold_next(engine_call::get_audio_levels);
    std::vector<std::future<std::string>> outcomes = run_on(*sdk_queue, [&] {
        std::vector<std::future<std::string>> watched;
        watched.push_back(media_test::watch(*sdk_queue, subject->get_audio_levels()));
        watched.push_back(media_test::watch(*sdk_queue, subject->set_mute(true)));
        watched.push_back(media_test::watch(
            *sdk_queue, subject->set_audio_capture_mode(internal::audio_capture_mode::universal)));
        return watched;
    });
    // The teardown is started before the hold is released, so none of the three calls can have
    // completed by then.
    auto gone = destroy_subject();
    ASSERT_TRUE(hold.wait_until_reached(5000ms));
    hold.release();
    for (auto& outcome : outcomes) {
        EXPECT_EQ(text_of(outcome), "done");
    }
    EXPECT_EQ(text_of(gone), "done");
    // The log shows the three calls in the order they were posted, with the deletion behind them.
    EXPECT_EQ(engine_call_names(), (std::vector<std::string>{"get_audio_levels", "set_mute",
                                                             "set_audio_capture_mode", destroyed}));
}

// Reports the error of a result that has already failed when it is looked at. It does not wait, so
// a call that went to the media queue first would return the "not failed at once" text and fail
// the comparison.
template <class T>
std::string failure_at_once(nuvik::async_result<T>&& result) {
    if (!result.is_failed()) {
        return "not failed at once";
    }
    // Extracting the error consumes the result, hence the move.
    return parla_test::message_of(std::move(result).extract_error());
}

// Their tasks would find the engine gone, or the object itself: they fail on the spot.
TEST_F(MediaObject, CallsAfterTheTeardownBeganFailWithoutReachingTheEngine) {
    int sink = 0;
    using at_once = std::function<std::string(media&)>;
    // The operations return results of different types, so each is wrapped to give its failure as
    // text. Null sinks will do here, as the calls are expected to fail before the engine sees
    // them.
    const std::vector<std::pair<const char*, at_once>> operations = {
        {"init",
         [&](media& m) {
             return failure_at_once(
                 m.init(fake<parla::audio_sink>(sink), nullptr, nullptr, false, false));
         }},
        {"set_mute", [](media& m) { return failure_at_once(m.set_mute(true)); }},
        {"set_output_mute", [](media& m) { return failure_at_once(m.set_output_mute(true)); }},
        {"set_remote_mute",
         [](media& m) { return failure_at_once(m.set_remote_mute(true, "bob")); }},
        {"get_audio_levels", [](media& m) { return failure_at_once(m.get_audio_levels()); }},
        {"get_telemetry_stats",
         [](media& m) { return failure_at_once(m.get_telemetry_stats({"bob"})); }},
        {"create_state_dump", [](media& m) { return failure_at_once(m.create_state_dump()); }},
        {"set_audio_capture_mode",
         [](media& m) {
             return failure_at_once(
                 m.set_audio_capture_mode(internal::audio_capture_mode::standard));
         }},
        {"get_audio_capture_mode",
         [](media& m) { return failure_at_once(m.get_audio_capture_mode()); }},
        {"set_video_sink", [](media& m) { return failure_at_once(m.set_video_sink(nullptr)); }},
    };
    // This begins the teardown without deleting the object, so `subject` can still be called
    // below. `TearDown` deletes it afterwards.
    auto prepared = call([](media& m) { return m.prepare_destruction(); });
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.first);
        // Call and check run in the same SDK task, which is what makes "at once" testable: no
        // other task on that queue can settle the result in between.
        EXPECT_EQ(run_on(*sdk_queue, [&] { return operation.second(*subject); }),
                  media_test::issuer_shutting_down);
    }
    // A negotiation still asks for its permissions first.
    auto with_media = negotiate(media_state{true, true}, one_candidate());
    // Negotiations are watched to their end, not checked on the spot, because their failure may
    // come after the permission step. The one without media shows that the refusal does not depend
    // on having asked for a permission.
    auto without_media = negotiate(media_state{false, false}, {});
    EXPECT_EQ(text_of(with_media), media_test::issuer_shutting_down);
    EXPECT_EQ(text_of(without_media), media_test::issuer_shutting_down);
    EXPECT_EQ(text_of(prepared), "done");
    // The deletion is the whole log: none of the refused operations reached the engine.
    EXPECT_EQ(engine_call_names(), std::vector<std::string>{destroyed});
}

// Tasks destroyed unrun fail their results; the owner then deletes the object, and the engine
// with it, on the SDK thread.
TEST_F(MediaObject, AMediaQueueGoneFirstFailsWithProducerThreadShutDown) {
    // The queue is shut before the calls are made, so their tasks will not run, and the results
    // have to fail instead of staying open.
    media_queue->shut();
    auto mute = call([](media& m) { return m.set_mute(true); });
    // No media is requested, so no permission stands in the way and the failure comes from the
    // media queue.
    auto answer = negotiate(media_state{false, false}, {});
    EXPECT_EQ(text_of(mute), media_test::producer_shut_down);
    EXPECT_EQ(text_of(answer), media_test::producer_shut_down);
    // The teardown has to finish although the media queue can no longer run its part of it.
    auto gone = destroy_subject();
    EXPECT_EQ(text_of(gone), "done");
    const std::vector<controls::call_record> made = engine_calls();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].call, engine_call::engine_destroy);
    // This is the exception to the thread rule of the other tests: with the media thread gone, the
    // engine is deleted on the SDK thread, where its owner deletes the media object.
    EXPECT_EQ(made[0].thread, sdk_thread);
}

}  // namespace
