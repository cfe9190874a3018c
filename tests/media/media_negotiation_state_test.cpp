// The negotiation bookkeeping of a conference's local media, driven by scripts of requests and
// step outcomes as the conference makes them. Each case logs, in order, every request's
// outcome and every step handed out, then what the destruction of the state fails.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/nuvik/media/media_negotiation_state.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using nuvik::media_negotiation_state;
using zarvo::parla::internal::media_state;

// The script's vocabulary. The first four make a request, the next three drive the step, and the
// last two inspect or clear the state.
enum class act {
    audio_on,
    audio_off,
    video_on,
    video_off,
    next_step,  // asks for the next step and starts it when there is one
    done,       // the step in progress succeeded
    failed,     // the step in progress failed with "step refused"
    target,     // logs the local media to send now
    reset,
};

// One scripted run. `log` is the complete expected output, so an extra, lost or reordered entry
// fails the case.
struct negotiation_case {
    const char* name;
    std::optional<media_state> join;  // no join: not in conference
    std::vector<act> script;
    std::vector<std::string> log;  // "end" separates the script from the destruction
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const negotiation_case& c, std::ostream* os) {
    *os << c.name;
}

// The same text is expected for requests dropped by an opposite one, for those failed by `reset`,
// and for those still open at destruction. It must stay above `cases`, whose initialisation reads
// it.
const std::string destroyed = "Operation canceled: Destroyed";

// A step has one direction for both media: enabling audio and video together gives "step on audio
// video". Turning one on and the other off therefore takes two steps.
std::string text_of(const media_negotiation_state::renegotiation_step& step) {
    std::string text = step.enable ? "step on" : "step off";
    if (step.audio) {
        text += " audio";
    }
    if (step.video) {
        text += " video";
    }
    return text;
}

/// Runs the script on a state of its own and returns the log.
std::vector<std::string> run(const negotiation_case& c) {
    // The log is shared with the handlers because requests still open at the end settle during the
    // destruction of the state, after the script has run.
    auto log = std::make_shared<std::vector<std::string>>();
    int requests = 0;
    auto state = std::make_unique<media_negotiation_state>();
    const auto watch = [&](nuvik::async_result<void>&& result) {
        // Requests are numbered from 1 in the order they are made, whichever medium they concern,
        // so "r2" in a log is the script's second request.
        const std::string name = "r" + std::to_string(++requests);
        std::move(result)
            .then([log, name] { log->push_back(name + ": resolved"); })
            .on_error([log, name](std::exception_ptr&& e) {
                log->push_back(name + ": " + parla_test::message_of(e));
            });
    };
    // Without a join state the object is left as constructed, and the requests are expected to
    // fail with "not in conference". With one, the join's own negotiation counts as in progress,
    // which is why many scripts open with `done`.
    if (c.join) {
        state->set_initial_join_state(*c.join);
    }
    for (const act step : c.script) {
        switch (step) {
            case act::audio_on:
            case act::audio_off:
                watch(state->request_audio(step == act::audio_on));
                break;
            case act::video_on:
            case act::video_off:
                watch(state->request_video(step == act::video_on));
                break;
            case act::next_step: {
                const auto next = state->get_renegotiation_step();
                // The step is logged before it is started. "no step" is expected in several
                // situations: nothing is left to change, another step or the join is still in
                // progress, or there is no conference.
                log->push_back(next ? text_of(*next) : "no step");
                if (next) {
                    state->perform_renegotiation_step(*next);
                }
                break;
            }
            case act::done:
                // This also ends the join's negotiation. In "NoStepWhileTheJoinNegotiates" the
                // first `done` settles the join, after which the queued video request gets its
                // step.
                state->renegotiation_step_done();
                break;
            case act::failed:
                state->renegotiation_step_failed(
                    std::make_exception_ptr(std::runtime_error("step refused")));
                break;
            case act::target: {
                // The target includes the step in progress: after audio's step on has started it
                // reads audio on, before `done`. If that step fails, it falls back to audio off.
                const media_state now = state->get_current_target_state();
                log->push_back(std::string("send audio ") + (now.audio ? "on" : "off") +
                               ", video " + (now.video ? "on" : "off"));
                break;
            }
            case act::reset:
                state->reset();
                break;
        }
    }
    // The marker goes in before the state is destroyed, so entries after "end" are failures caused
    // by the destruction.
    log->push_back("end");
    state.reset();
    return *log;
}

class MediaNegotiationState : public ::testing::TestWithParam<negotiation_case> {};

TEST_P(MediaNegotiationState, LogsOutcomesAndStepsInOrder) {
    EXPECT_EQ(run(GetParam()), GetParam().log);
}

// The fields are audio, then video; these are the states the scripts join with.
constexpr media_state nothing{false, false};
constexpr media_state audio_only{true, false};
constexpr media_state video_only{false, true};

// Traced for "EnablingComesBeforeDisabling": the join with video settles, then r1 asks for video
// off and r2 for audio on. The first step turns audio on and resolves r2; the second turns video
// off. While that one runs the target is already audio on, video off, and its `done` resolves r1.
// The requests thus settle in the order of their steps, not in the order they were made.
const negotiation_case cases[] = {
    {"NotInConference",
     std::nullopt,
     {act::audio_on, act::video_off, act::next_step},
     {"r1: Operation canceled: not in conference", "r2: Operation canceled: not in conference",
      "no step", "end"}},
    {"SettledOffRequestOffResolvesAtOnce",
     nothing,
     {act::done, act::audio_off, act::next_step},
     {"r1: resolved", "no step", "end"}},
    {"OppositeRequestBeforeItsStepDropsTheEarlierOnes",
     nothing,
     {act::done, act::audio_on, act::audio_on, act::audio_off, act::next_step},
     {"r1: " + destroyed, "r2: " + destroyed, "r3: resolved", "no step", "end"}},
    {"TwoEqualRequestsShareOneStep",
     nothing,
     {act::done, act::audio_on, act::audio_on, act::next_step, act::target, act::done,
      act::next_step, act::target},
     {"step on audio", "send audio on, video off", "r1: resolved", "r2: resolved", "no step",
      "send audio on, video off", "end"}},
    {"EqualRequestJoinsTheStepInProgress",
     nothing,
     {act::done, act::audio_on, act::next_step, act::audio_on, act::next_step, act::done,
      act::next_step},
     {"step on audio", "no step", "r1: resolved", "r2: resolved", "no step", "end"}},
    {"OppositeRequestWaitsForTheStepInProgress",
     nothing,
     {act::done, act::audio_on, act::next_step, act::audio_off, act::done, act::next_step,
      act::done},
     {"step on audio", "r1: resolved", "step off audio", "r2: resolved", "end"}},
    {"RequestBackToTheStepsTargetDropsTheQueuedOppositeOne",
     nothing,
     {act::done, act::audio_on, act::next_step, act::audio_off, act::audio_on, act::done,
      act::next_step},
     {"step on audio", "r2: " + destroyed, "r1: resolved", "r3: resolved", "no step", "end"}},
    {"EnablingComesBeforeDisabling",
     video_only,
     {act::done, act::video_off, act::audio_on, act::next_step, act::done, act::next_step,
      act::target, act::done, act::target},
     {"step on audio", "r2: resolved", "step off video", "send audio on, video off", "r1: resolved",
      "send audio on, video off", "end"}},
    {"BothMediaOnInOneStep",
     nothing,
     {act::done, act::audio_on, act::video_on, act::next_step, act::done},
     {"step on audio video", "r1: resolved", "r2: resolved", "end"}},
    {"NoStepWhileTheJoinNegotiates",
     audio_only,
     {act::target, act::video_on, act::next_step, act::done, act::target, act::next_step, act::done,
      act::target},
     {"send audio on, video off", "no step", "send audio on, video off", "step on video",
      "r1: resolved", "send audio on, video on", "end"}},
    {"FailedStepKeepsTheAgreedStateAndTheQueuedRequests",
     nothing,
     {act::done, act::audio_on, act::next_step, act::video_on, act::target, act::failed,
      act::target, act::next_step},
     {"step on audio", "send audio on, video off", "r1: step refused", "send audio off, video off",
      "step on video", "end", "r2: " + destroyed}},
    {"JoinFailureReachesOnlyRequestsThatJoinedIt",
     audio_only,
     {act::audio_on, act::failed, act::target, act::audio_off},
     {"r1: step refused", "send audio off, video off", "r2: resolved", "end"}},
    {"ResetFailsEverythingAndLeavesTheConference",
     nothing,
     {act::done, act::audio_on, act::video_on, act::next_step, act::audio_off, act::video_off,
      act::reset, act::audio_on, act::target},
     {"step on audio video", "r1: " + destroyed, "r2: " + destroyed, "r3: " + destroyed,
      "r4: " + destroyed, "r5: Operation canceled: not in conference", "send audio off, video off",
      "end"}},
    // The step in progress goes before the requests, video before audio in each.
    {"DestructionFailsTheStepFirstVideoBeforeAudio",
     nothing,
     {act::done, act::audio_on, act::video_on, act::next_step, act::audio_off, act::video_off},
     {"step on audio video", "end", "r2: " + destroyed, "r1: " + destroyed, "r4: " + destroyed,
      "r3: " + destroyed}},
};

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, MediaNegotiationState, ::testing::ValuesIn(cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
