#pragma once

#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/async_result_finalizer.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/async/time_point.hpp"
#include "internal/nuvik/common/secret.hpp"
#include "internal/nuvik/components/conference_ws_state.hpp"
#include "internal/nuvik/components/invitation_manager.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/components/participant_info.hpp"
#include "internal/nuvik/components/spatial_audio_manager.hpp"
#include "internal/nuvik/components/telemetry_stats_factory.hpp"
#include "internal/nuvik/media/media.hpp"
#include "internal/nuvik/media/media_negotiation_state.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/http_conference.hpp"
#include "internal/nuvik/rest/messages/conference_requests.hpp"
#include "zarvo/parla/audio_level.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/media_engine_records.hpp"
#include "zarvo/parla/spatial_audio.hpp"

namespace nuvik {

class conference_test_access;
class media_factory;
struct ConferenceDestroyedPush;
struct OwnParticipantSwitched;

/// One conference as the library takes part in it, made and unmade by the session
/// (session.hpp). It keeps what names the conference (its id, alias and is-new flag), the local
/// user id, the builder of its requests (a child of the session's that carries
/// "X-conf-access-token" while a conference access token is known), and, while joined, the
/// conference's media object, statistics factory and spatial audio manager, which only its media
/// shutdown releases. It reports its failures and the loss of the signalling channel to the
/// service, leaves, and follows the service when it ends the conference. Used on the SDK thread
/// only; every result completes there.
///
/// It is held through `async_destructible_ptr` and must be destroyed before its session, whose
/// builder its own refers to. `prepare_destruction` leaves a conference that is not idle, so
/// that the destructor finds nothing to release.
class conference : public async_destructible<conference> {
public:
    /// 0 idle (no media; sinks and source may be set, a join may start), 1 joining, 2 join reply
    /// accepted, 3 joined (the in-call operations work), 4 leaving or closed (the media is being
    /// shut down). Wrong-state errors print the number.
    enum State : int {
        idle = 0,
        joining = 1,
        join_accepted = 2,
        joined = 3,
        leaving = 4,
    };

    using ws_state = conference_ws_state;
    using participant_map = std::unordered_map<std::string, participant_info>;
    /// The end of a guarded chain: callers follow its outcome, attach a final step, or drop it.
    using guarded_finalizer = async_result_finalizer<async_guard::protected_async_result, void>;

    /// An idle conference for `conference_id` of the local user `user_id`. Subscribes its
    /// handlers to `notifier` under its own address.
    conference(task_queue& queue, rest_api_socket& rest_socket, media_factory& media,
               internal_notifier& notifier, invitation_manager& invitations,
               http_conf&& request_builder, const std::string& user_id,
               const std::string& conference_id, const std::string& alias, bool is_new);
    /// Removes every handler registered under this object's address and the conference access
    /// tokens the service refused for this conference. Releases neither the media, nor the
    /// statistics factory, nor the spatial audio manager: `prepare_destruction` has shut them
    /// down.
    ~conference();

    conference(const conference&) = delete;
    conference& operator=(const conference&) = delete;

    /// The first phase of the teardown. A conference that is not idle is left with reason
    /// "hangUp" (or, while it already shuts down, waits for that); then the guard closes. Completes
    /// once every piece of work started before has ended, that leave and its media shutdown
    /// included, also when the leave request failed. Never fails.
    async_result<void> prepare_destruction();

    const std::string& conference_id() const noexcept { return conference_id_; }
    const std::string& alias() const noexcept { return alias_; }
    /// Whether the service created the conference for the request that made this object.
    bool is_new() const noexcept { return is_new_; }

    /// Applies `token` with `set_conference_access_token`; an empty optional changes nothing.
    void update_conference_access_token(std::optional<secret<std::string>>&& token);

    /// Keeps `token` (callers pass a present one): a non-empty value becomes the
    /// "X-conf-access-token" of every request built from now on, an empty one removes it.
    void set_conference_access_token(std::optional<secret<std::string>>&& token);

    // The application's media plug-ins, read when a join initialises the media; null is
    // allowed. Outside state 0 each throws `zarvo::parla::conference_state_exception` with the
    // actual state and "required: 0", and the stored pointer stays.
    void set_audio_sink(zarvo::parla::audio_sink* sink);
    void set_audio_source(zarvo::parla::audio_source* source);
    void set_encoded_video_sink(zarvo::parla::video_sink_encoded* sink);

    /// The spatial audio manager's style; disabled without one.
    zarvo::parla::spatial_audio_style spatial_audio_style() const noexcept;

    /// Throws `zarvo::parla::async_operation_canceled` "Leaving conference on request" while a
    /// leave waits in the queue, so that a join in progress gives up at its next step.
    void throw_if_pending_leave() const;

    /// Takes the session's pending invitation to this conference; adopts its conference access
    /// token when this object has none. Whether there was one.
    bool consume_pending_invitation();

    // Invitations. Neither checks the state nor holds the guard: their replies are read against
    // the notifier alone, so a reply that comes after this object is gone still completes the
    // result (and a refused conference access token is still announced).

    /// Declines the pending invitation to this conference (POST ".../decline" with the local
    /// participant's type, USER when there is no record of it), after adopting its token when
    /// this object holds none. Resolves at once, sending nothing, when none is pending. Any 2xx
    /// resolves; a failure does not give the invitation back.
    async_result<void> decline_invitation();
    /// Asks the service to invite `invitation`'s external profiles (POST ".../invite"), after
    /// taking the pending invitation as the decline does. Resolves once a `ReserveSlotResponse`
    /// was read; fails with the reader's or the refusal's exception otherwise.
    async_result<void> invite(const ConferenceInvitation& invitation);

    // Leaving and the media shutdown.

    /// Leaves on the application's or the library's request, under the guard: resolves at once
    /// in state 0, leaves in state 3, and in states 1, 2 and 4 waits, without sending its
    /// reason, for the next media shutdown. Fails only with "issuer shutting down" once the
    /// teardown began; a leave request the service refuses is logged and still resolves.
    async_result<void> leave(const LeaveConferenceRequest& request);
    /// The decision of `leave`, taken at once.
    async_result<void> perform_or_enqueue_leave(const LeaveConferenceRequest& request);
    /// The leave sequence: state 4, the state dump's upload, the spatial audio manager's end, the
    /// POST ".../leave", then the media shutdown. Runs to its end once started; never fails.
    async_result<void> leave_internal(const LeaveConferenceRequest& request);
    /// The service ended the conference (`closed_by_service`) or moved the user's own
    /// participant to another session: in state 3 shuts down without a request and then raises
    /// `conference_media_destroyed`; in states 1 and 2 only marks the conference, and the join
    /// ends on the mark.
    void on_closed_remotely(bool closed_by_service);
    /// Takes the spatial audio manager down; never fails.
    async_result<void> shutdown_spatial_audio_manager();
    /// Takes down the statistics factory (after announcing it gone) and the media, returns to
    /// state 0 with no participants and a reset negotiation state, then resolves the queued
    /// leaves. Never fails.
    async_result<void> shutdown_media();
    /// Uploads the engine state dump of an HMX conference when the telemetry wants one. Never
    /// fails: errors are logged.
    async_result<void> upload_hmx_dump();

    // Error reports.

    /// Reports `error` to the service (POST ".../error") when its class is one of the engine or
    /// signalling failures; other errors send nothing. Nothing is logged either way; the
    /// outcome reaches whoever follows the returned finalizer.
    guarded_finalizer report_conference_error(std::exception_ptr&& error);

    // Internal events; the constructor subscribes them with their filters.

    void on_event(const OfferCreated& offer);
    void on_event(const zarvo::parla::internal::ice_gathering_complete& gathered);
    void on_event(const ParticipantAdded& added);
    void on_event(const ParticipantUpdated& updated);
    void on_event(const zarvo::parla::internal::session_error& error);
    void on_event(const zarvo::parla::internal::hmx_error& error);
    void on_event(const zarvo::parla::signaling_channel_exception& error);
    void on_event(const signaling_channel_restored& restored);
    void on_event(const invalid_cat_exception& refused);

    /// Starts a report of the signalling channel's state when none is in flight and something is
    /// due (see `ws_state::report_due`).
    void report_ws_error(const zarvo::parla::signaling_channel_exception& error);

    // Joining, the offer and answer, participants and local media.

    /// Takes an idle conference to joined: media, the join request, the media engine's
    /// initialisation, the telemetry announcement and the answer to the reply's offer. It starts
    /// from no participant records: those pushed while idle go, those pushed during the join stay.
    /// Resolves in state 3. A failing step reports what the service is told of, leaves (or shuts
    /// the media down) and then fails with that step's error; outside state 0 fails at once with
    /// the state error. When the service ends the conference meanwhile, the join tells the service
    /// nothing, shuts down, raises `conference_media_destroyed` and fails.
    async_result<void> join(const JoinConferenceCommand& command);
    /// Applies the service's offer, posts the engine's answer and closes the negotiation step.
    /// Resolves once the service accepted the answer; fails with the first failing step's error.
    async_result<void> update_description_and_finish_negotiation(
        Description&& description, std::vector<Candidate>&& candidates, PeerConnectionState state);
    /// Closes the negotiation step as done (null `error`) or failed and starts the next step when
    /// one is due. Does nothing while idle or leaving.
    void end_negotiation(std::exception_ptr&& error);
    /// Negotiates the next step of local media with the service (POST ".../media/<user>/start" or
    /// "/stop"); resolves at once when nothing is due.
    async_result<void> renegotiate();
    /// Announces `record` as the public event E (`participant_added` or `participant_updated`).
    template <class E>
    void participant_info_change(const participant_info& record);
    /// Sets whether a participant is heard here and announces it; an unknown id changes nothing.
    void participant_audibility_change(const std::string& participant_id, bool audible);

    /// The local media, negotiated with the service one step at a time. Each resolves once the
    /// media agree with the request; the audio ones then announce the local participant.
    async_result<void> start_audio();
    async_result<void> stop_audio();
    async_result<void> start_video();
    async_result<void> stop_video();
    /// Starts or stops one participant's audio for this side only (HMX conferences, state 3).
    /// Resolves once the service accepted it, after `participant_updated`; refusals fail at once.
    async_result<void> set_remote_audio(const std::string& participant_id, bool start);

    // ---- In-call controls and audio levels ----
    //
    // Every control needs the joined state: in any other state its result fails with
    // `zarvo::parla::conference_state_exception` (actual state, "required: 3") and nothing else
    // happens. None throws. The media forwarders complete once the engine has carried the call
    // out on the media queue and fail with what it threw.

    /// Mutes or unmutes the local microphone.
    async_result<void> set_mute(bool mute);
    /// Mutes or unmutes the local audio output.
    async_result<void> mute_output(bool mute);
    /// Mutes one remote participant in the engine, which gets the id as it came (it need not
    /// name a known participant). Refused in HMX conferences with `conference_exception`.
    async_result<void> set_remote_mute(bool mute, std::string&& participant_id);
    /// The sink of remote video frames, not owned.
    async_result<void> set_video_sink(zarvo::parla::video_sink* sink);
    /// The capture mode the engine reports.
    async_result<zarvo::parla::internal::audio_capture_mode> get_audio_capture_mode() const;
    /// Posts a message to the conference (".../send"); any 2xx reply resolves, its body unread.
    async_result<void> send(const SendConferenceCommand& command);
    /// Hands `batch` to the spatial audio manager; fails with `spatial_placement_exception`
    /// "Spatial audio is not enabled" when the join set none up.
    async_result<void> update_spatial_audio_configuration(
        zarvo::parla::spatial_audio_batch_update&& batch);
    /// Applies a capture mode: to the engine unless the application plugged in its own audio
    /// source, and to the service in HMX conferences that carry Opus. A conference that uses
    /// Opus cannot run mode 1: it falls back to 0, also in the media factory, with a warning.
    /// Fails with the last failure of the two once both have ended, undoing neither; a mode
    /// outside 0..2 fails with `conference_exception` and calls nothing.
    async_result<void> set_audio_capture_mode(zarvo::parla::internal::audio_capture_mode mode);
    /// Tells the service whether the local Opus audio is processed (mode 0) or not
    /// (".../audio/<user id>/processing").
    async_result<void> set_hmxs_opus_processing(zarvo::parla::internal::audio_capture_mode mode);

    // The audio levels; they do not check the state, but need the media object. The engine is
    // asked at most once per window (500 ms) while answers are served from the participant
    // records; the window starts when a refresh has stored its levels. A failed refresh changes
    // nothing, so that the next query asks again.

    /// Brings the stored levels up to date once the window has passed.
    async_result<void> refresh_audio_levels();
    /// The stored level of one participant after a refresh; fails with `conference_exception`
    /// "Participant does not exist!" for an id the conference does not know.
    async_result<float> get_audio_level(const std::string& participant_id);
    /// Every participant whose level is at least 0.05, in the participant map's order.
    async_result<std::vector<zarvo::parla::audio_level>> get_all_audio_levels();

    // ---- end of in-call controls and audio levels ----

private:
    friend class conference_test_access;

    void subscribe();
    /// `throw_if_pending_leave`, after failing with "Conference closed remotely" once the service
    /// ended the conference during the join.
    void throw_if_closed_or_pending_leave() const;
    /// The join's failure path, with the error of the step that failed.
    async_result<void> fail_join(std::exception_ptr&& error);
    /// The end of a join during which the service ended the conference.
    async_result<void> end_join_closed_remotely(std::exception_ptr&& error);
    async_result<void> change_local_audio(bool on);
    async_result<void> change_local_video(bool on);
    /// Throws the state error unless the state is `required`.
    void require_state(State required) const;
    /// The state error as a failure when the state is not `required`; null otherwise.
    std::exception_ptr state_refusal(State required) const;
    /// Calls every handler of E with `event`, each inside a catch-all.
    template <class E>
    void notify(const E& event) {
        notifier_.fire(event);
    }

    task_queue& queue_;
    rest_api_socket& rest_socket_;
    media_factory& media_factory_;
    internal_notifier& notifier_;
    invitation_manager& invitations_;
    async_destructible_ptr<media> media_;  // released by `shutdown_media` only
    bool hmx_ = false;
    bool opus_ = false;
    http_conf request_builder_;
    const std::string user_id_;
    const std::string conference_id_;
    std::string alias_;
    std::optional<secret<std::string>> access_token_;
    const bool is_new_;
    State state_ = idle;
    async_guard guard_;
    participant_map participants_;
    comm::TimePoint next_level_refresh_;
    zarvo::parla::video_sink_encoded* encoded_video_sink_ = nullptr;
    zarvo::parla::audio_sink* audio_sink_ = nullptr;
    zarvo::parla::audio_source* audio_source_ = nullptr;
    ws_state ws_state_;
    async_destructible_ptr<telemetry_stats_factory> stats_factory_;  // by `shutdown_media` only
    media_negotiation_state negotiation_state_;
    async_destructible_ptr<spatial_audio_manager> spatial_audio_manager_;  // by the leave paths
    std::vector<solver<void>> queued_leaves_;                              // in order of arrival
    /// Set while joining when the service ended the conference (true) or moved the user's
    /// participant away (false); the join ends on it. Cleared back in state 0.
    std::optional<bool> closed_remotely_;
};

}  // namespace nuvik
