/*
 * Tracks, for each medium, the change being negotiated and the one queued behind it, and settles
 * the callers waiting on them. A request that is not already met or under way waits in the
 * requested transition; starting a step moves its waiters to the active one, and the step's
 * outcome settles them there. A non-empty waiter list is what marks a change as pending.
 * Continuations run inside these calls and may make new requests.
 */
#include "internal/nuvik/media/media_negotiation_state.hpp"

#include <utility>

#include "zarvo/parla/exception.hpp"

namespace nuvik {

async_result<void> media_negotiation_state::transition::enable(bool wanted) {
    if (wanted != target) {
        fail(nullptr);
        target = wanted;
    }
    async_result_with_solver<void> pending;
    waiters.push_back(std::move(pending.solver));
    return std::move(pending.result);
}

void media_negotiation_state::transition::commit() {
    // Taken out first: a continuation may make a new request on this very transition.
    std::vector<solver<void>> done = std::move(waiters);
    waiters.clear();
    for (solver<void>& waiter : done) {
        std::move(waiter).resolve();
    }
}

void media_negotiation_state::transition::fail(std::exception_ptr error) {
    // Taken out first, as in commit: a failing waiter's continuation may queue a new request here,
    // which must not fail with the old ones.
    std::vector<solver<void>> dropped = std::move(waiters);
    waiters.clear();
    if (error) {
        for (solver<void>& waiter : dropped) {
            std::move(waiter).fail(std::exception_ptr(error));
        }
    }
    // Waiters left unused fail with "Destroyed" as they go, in order.
    for (solver<void>& waiter : dropped) {
        waiter.fail_if_not_destroyed();
    }
}

void media_negotiation_state::av_transitions::commit() {
    audio.commit();
    video.commit();
}

void media_negotiation_state::av_transitions::fail(std::exception_ptr error) {
    audio.fail(error);
    video.fail(std::move(error));
}

// Each medium gets a waiter even when it joins switched off, so the join counts as a step in
// progress: with audio on and video off the targets are {true, false}, and no other step is
// offered until the outcome arrives.
void media_negotiation_state::set_initial_join_state(zarvo::parla::internal::media_state state) {
    in_conference_ = true;
    current_ = {};
    // The join reports its own failure.
    active_.audio.enable(state.audio).on_error([](std::exception_ptr&&) {});
    active_.video.enable(state.video).on_error([](std::exception_ptr&&) {});
}

async_result<void> media_negotiation_state::request_audio(bool on) {
    return handle_new_transition(requested_.audio, active_.audio, on, current_.audio);
}

async_result<void> media_negotiation_state::request_video(bool on) {
    return handle_new_transition(requested_.video, active_.video, on, current_.video);
}

async_result<void> media_negotiation_state::handle_new_transition(transition& requested,
                                                                  transition& active, bool target,
                                                                  bool current) const {
    if (!in_conference_) {
        return make_failed<void>(
            std::make_exception_ptr(zarvo::parla::async_operation_canceled("not in conference")));
    }
    if (requested.target != target) {
        // A later request replaces an earlier opposite one.
        requested.fail(nullptr);
    }
    // With nothing queued, the running step may already lead to the target: while audio is being
    // turned on, asking for off and then on drops the off and waits on that step.
    if (!requested.has_waiters()) {
        if (active.has_waiters() && active.target == target) {
            return active.enable(target);
        }
        // The agreed state answers only while no step runs. With audio off but being turned on, a
        // request for off has to queue, since the step may change that state.
        if (!active.has_waiters() && target == current) {
            return make_resolved<void>();
        }
    }
    return requested.enable(target);
}

std::optional<media_negotiation_state::renegotiation_step>
media_negotiation_state::get_renegotiation_step() const {
    if (!active_.is_empty() || requested_.is_empty()) {
        return std::nullopt;
    }
    const auto wants = [](const transition& medium, bool on) {
        return medium.has_waiters() && medium.target == on;
    };
    const bool on_audio = wants(requested_.audio, true);
    const bool on_video = wants(requested_.video, true);
    if (on_audio || on_video) {
        return renegotiation_step{true, on_audio, on_video};
    }
    // Only off requests are left here. With audio wanted on and video off, the first step is
    // {true, true, false} and the next {false, false, true}.
    return renegotiation_step{false, wants(requested_.audio, false),
                              wants(requested_.video, false)};
}

void media_negotiation_state::perform_renegotiation_step(renegotiation_step step) {
    const auto start = [](transition& requested, transition& active) {
        active.target = requested.target;
        // Overwrites the active list, so no step may be in progress; get_renegotiation_step offers
        // one only then.
        active.waiters = std::move(requested.waiters);
        requested.waiters.clear();
    };
    if (step.audio) {
        start(requested_.audio, active_.audio);
    }
    if (step.video) {
        start(requested_.video, active_.video);
    }
}

zarvo::parla::internal::media_state media_negotiation_state::get_current_target_state() const {
    const auto target = [](const transition& active, bool current) {
        return active.has_waiters() ? active.target : current;
    };
    return {target(active_.audio, current_.audio), target(active_.video, current_.video)};
}

void media_negotiation_state::renegotiation_step_done() {
    // Worked out before the commit empties the waiter lists, after which the targets would fall
    // back to the old state.
    current_ = get_current_target_state();
    active_.commit();
}

void media_negotiation_state::renegotiation_step_failed(std::exception_ptr&& error) {
    active_.fail(std::move(error));
}

void media_negotiation_state::reset() {
    current_ = {};
    active_.audio.fail(nullptr);
    active_.video.fail(nullptr);
    requested_.audio.fail(nullptr);
    requested_.video.fail(nullptr);
    in_conference_ = false;
}

}  // namespace nuvik
