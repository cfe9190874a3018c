#pragma once

#include <exception>
#include <optional>
#include <vector>

#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "zarvo/parla/media_engine_data.hpp"

namespace nuvik {

/// The bookkeeping behind a conference's local audio and video while it is joined: the state
/// last agreed with the service, the change being negotiated now and the change asked for
/// next, with the results their requesters wait on. It lets the conference run one
/// renegotiation at a time however fast the application switches its media.
///
/// Plain data of its conference, used on the SDK thread only. Results complete synchronously
/// inside the operation that decides them.
class media_negotiation_state {
public:
    /// One wanted change of one medium. Without waiters it stands for no change, whatever its
    /// target holds.
    struct transition {
        bool target = false;
        std::vector<solver<void>> waiters;  // in the order of the requests

        /// Adds a waiter for `wanted`; a different target first drops the earlier waiters,
        /// which fail with "Destroyed".
        async_result<void> enable(bool wanted);
        /// Resolves every waiter, in order.
        void commit();
        /// Fails every waiter with `error`, in order; an empty `error` fails them with
        /// "Destroyed".
        void fail(std::exception_ptr error);
        bool has_waiters() const noexcept { return !waiters.empty(); }
    };

    struct av_transitions {
        transition audio;
        transition video;

        void commit();
        void fail(std::exception_ptr error);
        bool is_empty() const noexcept { return !audio.has_waiters() && !video.has_waiters(); }
    };

    /// One step to negotiate with the service: turn media on (`enable`) or off, for audio,
    /// video or both.
    struct renegotiation_step {
        bool enable = false;
        bool audio = false;
        bool video = false;
    };

    media_negotiation_state() = default;
    media_negotiation_state(const media_negotiation_state&) = delete;
    media_negotiation_state& operator=(const media_negotiation_state&) = delete;

    /// Enters the conference with the join's own negotiation as the step in progress. Its
    /// outcome is the join's business; the state only follows it.
    void set_initial_join_state(zarvo::parla::internal::media_state state);

    /// Asks for local audio on or off. Resolves once the media agree with the request, at once
    /// when they already do; fails with `async_operation_canceled` "not in conference" outside
    /// a conference, with "Destroyed" when an opposite request, `reset` or the destruction
    /// overtakes it, and with the step's error when its step fails.
    async_result<void> request_audio(bool on);
    /// The same for local video.
    async_result<void> request_video(bool on);

    /// The next step to negotiate; none while a step is in progress or nothing is requested.
    /// Turning media on comes before turning them off.
    std::optional<renegotiation_step> get_renegotiation_step() const;
    /// Starts `step`: the requests of the media it involves become the step in progress.
    void perform_renegotiation_step(renegotiation_step step);
    /// The local media to send: the step's targets where a step is in progress, else the
    /// agreed state.
    zarvo::parla::internal::media_state get_current_target_state() const;
    /// The step in progress succeeded: its targets are now agreed and its waiters resolve.
    void renegotiation_step_done();
    /// The step in progress failed: its waiters fail with `error`; the agreed state and the
    /// requests queued meanwhile stay as they were.
    void renegotiation_step_failed(std::exception_ptr&& error);
    /// Leaves the conference: everything waiting fails with "Destroyed".
    void reset();

private:
    async_result<void> handle_new_transition(transition& requested, transition& active, bool target,
                                             bool current) const;

    bool in_conference_ = false;
    av_transitions requested_;
    // Declared after the requests, so that the destruction fails the step's waiters first.
    av_transitions active_;
    zarvo::parla::internal::media_state current_{};
};

}  // namespace nuvik
