#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/task.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "public/nuvik/audio_capture_mode_translation.hpp"
#include "public/nuvik/audio_impl.hpp"
#include "public/nuvik/media_io_impl.hpp"
#include "public/nuvik/public_delivery.hpp"
#include "public/nuvik/video_impl.hpp"
#include "zarvo/parla/audio_capture_mode.hpp"
#include "zarvo/parla/camera_device.hpp"
#include "zarvo/parla/sdk.hpp"

namespace nuvik {
class conference;
class media_device_manager;
class media_factory;
class session;
class session_factory;
struct JoinConferenceCommand;
enum class LeaveConferenceReason : int;
}  // namespace nuvik

namespace zarvo::parla {

/// Defined by the tests only: reaches the library object's state on its SDK thread.
class sdk_impl_test_access;

/// The library object behind `sdk`: the owner of the SDK queue "nuviksdk", of the three
/// notifiers and of every component. Everything it owns is used on the SDK thread; only
/// `post`, the accessors and the destructor are called on application threads.
///
/// It is created by `sdk::create`, which blocks until `init` has run on the SDK queue, and
/// destroyed through `sdk`, whose destructor blocks until the shutdown has run there and the
/// queue's thread has been joined. It must not be destroyed on its own SDK thread.
class sdk_impl final : public sdk,
                       public services::session,
                       public services::conference,
                       public services::device_management {
public:
    using refresh_callback = std::function<void(std::unique_ptr<refresh_token>)>;
    /// The hand-off through which the session factory asks the application for a new access
    /// token (called on the SDK thread).
    using refresh_task = comm::Task<nuvik::async_result<std::string>()>;

    /// Shared by the library object, every handler connection and every `refresh_token`: posts
    /// from application threads are made only while holding its lock, and the shutdown
    /// invalidates it first, so no post reaches a queue that is going away.
    class event_connection_drop_helper {
    public:
        /// A lock that owns the mutex while the library object is alive; an empty lock (owning
        /// nothing) once its shutdown has begun.
        std::unique_lock<std::mutex> lock() {
            std::unique_lock<std::mutex> held(mutex_);
            if (!valid_) {
                return std::unique_lock<std::mutex>();
            }
            return held;
        }

        void invalidate() {
            const std::lock_guard<std::mutex> held(mutex_);
            valid_ = false;
        }

    private:
        std::mutex mutex_;
        bool valid_ = true;
    };

    /// The `refresh_token` handed to the application: answers one refresh, from any thread.
    class refresh_token_listener;

    /// The connection of an application handler registered on a notifier of type `Notifier`.
    template <class Notifier>
    class event_connection_impl;

    /// The state of one refresh, answered with the new token.
    using refresh_state = detail::low_level_solver<std::string, nuvik::thread_unsafe_solver_traits>;

    /// Starts the SDK queue; every component is built later by `init`.
    sdk_impl();
    /// Runs the shutdown on the SDK queue, waits for it, then joins the queue's thread.
    ~sdk_impl() override;

    sdk_impl(const sdk_impl&) = delete;
    sdk_impl& operator=(const sdk_impl&) = delete;

    /// Builds the notifiers and the components in order (SDK thread). Fails with the first
    /// error; what was built stays for the shutdown to take down.
    nuvik::async_result<void> init(const std::string& access_token, refresh_callback&& callback);

    /// The refresh hand-off over `callback`: each call fails a refresh still pending with
    /// "New refresh requested" and calls `callback` with a new `refresh_token` (SDK thread).
    refresh_task make_refresh_task(refresh_callback&& callback);

    /// Posts `work` to the SDK queue and returns a public result that completes with its
    /// outcome: the value it returns, the outcome of the internal result it returns, or the
    /// exception it throws. Callable from any thread; never runs `work` inside the call.
    template <class F>
    auto post(F&& work) const;

    nuvik::task_queue& queue() const noexcept { return *queue_; }

    // Components, on the SDK thread; null when not built (yet or any more).
    nuvik::internal_notifier* internal_notifier() const noexcept {
        return internal_notifier_.get();
    }
    nuvik::device_notifier* device_notifier() const noexcept { return device_notifier_.get(); }
    nuvik::public_notifier* public_notifier() const noexcept { return public_notifier_.get(); }
    /// The notifier of type `Notifier`: one of the three above.
    template <class Notifier>
    Notifier* notifier_of() const noexcept;
    const std::shared_ptr<event_connection_drop_helper>& drop_helper() const noexcept {
        return drop_helper_;
    }
    nuvik::media_factory* media_factory() const noexcept { return media_factory_.get(); }
    nuvik::media_device_manager* device_manager() const noexcept { return device_manager_.get(); }
    nuvik::session_factory* session_factory() const noexcept { return session_factory_.get(); }

    // sdk
    services::media_io& media_io() override { return media_io_; }
    services::audio& audio() override { return audio_; }
    services::video& video() override { return video_; }
    services::session& session() override { return *this; }
    services::conference& conference() override { return *this; }
    services::device_management& device_management() override { return *this; }
    connection_result add_event_handler(
        event_handler<signaling_channel_exception>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<invalid_token_exception>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }

    // services::session
    service_result<user_info> open(user_info&& user) override;
    service_result<void> close() override;
    service_result<user_info> session_info() const override;
    service_result<void> subscribe(
        const std::vector<notification_subscription>& subscriptions) override;
    service_result<void> unsubscribe(
        const std::vector<notification_subscription>& subscriptions) override;
    connection_result add_event_handler(
        event_handler<subscription_events::participant_joined>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(
        event_handler<subscription_events::participant_left>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(
        event_handler<subscription_events::active_participants>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(
        event_handler<subscription_events::conference_status>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(
        event_handler<subscription_events::conference_created>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(
        event_handler<subscription_events::conference_ended>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<token_expired_event>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }

    // services::conference
    service_result<conference_info> demo(bool spatial_audio) override;
    service_result<conference_info> create(const conference_options& options) override;
    service_result<conference_info> join(const conference_info& conference,
                                         const join_options& options) override;
    service_result<conference_info> listen(const conference_info& conference,
                                           const listen_options& options) override;
    service_result<void> leave() override;
    service_result<void> send(const std::string& message) override;
    service_result<void> mute(bool muted) override;
    service_result<void> remote_mute(bool muted, const std::string& participant_id) override;
    service_result<void> mute_output(bool muted) override;
    service_result<void> update_spatial_audio_configuration(
        spatial_audio_batch_update&& batch) override;
    service_result<void> set_spatial_position(const std::string& participant_id,
                                              const spatial_position& position) override;
    service_result<void> set_spatial_direction(const spatial_direction& direction) override;
    service_result<void> set_spatial_environment(const spatial_scale& scale,
                                                 const spatial_position& forward,
                                                 const spatial_position& up,
                                                 const spatial_position& right) override;
    service_result<conference_info> get_current_conference() const override;
    service_result<void> decline_invitation(const std::string& conference_id) override;
    service_result<float> get_audio_level(const std::string& participant_id) override;
    service_result<std::vector<audio_level>> get_all_audio_levels() override;
    connection_result add_event_handler(
        event_handler<conference_status_updated>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<participant_added>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<participant_updated>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<active_speaker_change>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<video_track_added>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<video_track_removed>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<audio_track_added>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<audio_track_removed>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<hmx_error_exception>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(
        event_handler<peer_connection_failed_exception>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(
        event_handler<conference_message_received>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(
        event_handler<conference_invitation_received>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }

    // services::device_management
    service_result<void> set_preferred_input_audio_device(const hmx_device& device) override;
    service_result<void> set_preferred_output_audio_device(const hmx_device& device) override;
    service_result<std::vector<hmx_device>> get_audio_devices() override;
    service_result<std::optional<hmx_device>> get_current_audio_input_device() override;
    service_result<std::optional<hmx_device>> get_current_audio_output_device() override;
    service_result<std::vector<camera_device>> get_video_devices() override;
    service_result<std::optional<camera_device>> get_current_video_device() override;
    connection_result add_event_handler(event_handler<audio_device_added>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<audio_device_removed>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<audio_device_changed>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<video_device_added>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<video_device_removed>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(event_handler<video_device_changed>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }
    connection_result add_event_handler(
        event_handler<audio_device_timeout_failure>&& handler) override {
        return add_generic_event_handler(std::move(handler));
    }

    // The media services' operations: `audio_impl`, `video_impl` and `media_io_impl` forward
    // here. Each copies its arguments, posts its work and returns at once; the result completes
    // on the SDK thread.

    /// Local audio on or off in the joined conference; fails with `conference_exception`
    /// "Conference does not exist!" or "Conference is not active!" without one.
    service_result<void> start_audio();
    service_result<void> stop_audio();
    /// Hearing `participant_id` of the joined conference, on or off; fails as `start_audio`.
    service_result<void> start_remote_audio(const std::string& participant_id);
    service_result<void> stop_remote_audio(const std::string& participant_id);
    /// Stores the capture mode for every later conference and applies it to the joined one;
    /// the mode stays stored when the joined conference fails to apply it.
    service_result<void> set_capture_mode(const audio_capture_mode::unprocessed& mode);
    service_result<void> set_capture_mode(const audio_capture_mode::standard& mode);
    /// The stored capture mode; a standard one reads back with option 0 or 1.
    service_result<public_audio_capture_mode> get_capture_mode() const;
    /// Checks that the main dispatch queue is served (blocking the SDK thread up to a second),
    /// gives the engine `handler` and selects `camera`, and in a joined conference asks it to
    /// send video as well. When any of it fails, the camera is selected again without a
    /// handler before the result fails, unless another start or a stop was issued meanwhile.
    service_result<void> start_video(const camera_device& camera, video_frame_handler* handler);
    /// Takes the frame handler away and, in a joined conference, stops sending video.
    service_result<void> stop_video();
    /// Stores the sink of the remote participants' video and hands it to the joined conference;
    /// the stored sink resolves at once.
    service_result<void> set_video_sink(video_sink* sink);
    /// Store what the next joins hand to their conference; refused with
    /// `zarvo::parla::exception` while the current conference is joined.
    service_result<void> set_video_sink_encoded(video_sink_encoded* sink);
    service_result<void> set_audio_sink(audio_sink* sink);
    service_result<void> set_audio_source(audio_source* source);

    /// The conference object of the current conference (SDK thread). Throws
    /// `conference_exception` "Conference does not exist!" when there is no current conference
    /// or its id is not in the conference map, and "Conference is not active!" when it is not
    /// joined.
    nuvik::conference& get_joined_conference() const;

    // The conference service's state, on the SDK thread. No pointer to the current conference
    // object is kept: each step looks the current id up in the map when it runs, so a chain
    // that another chain (or the service) overtook finds what is left.

    /// Stores `status` in the current conference and, when it changed, announces it to the
    /// application's handlers. Throws `conference_exception` "No active conference" without a
    /// current conference.
    void set_current_conference_state(conference_status status);
    /// Announces `status` with `conference_id` without reading or changing the current
    /// conference. A handler's exception is dropped and the next handler runs.
    void announce_conference_status(conference_status status,
                                    const std::string& conference_id) const noexcept;
    /// The map entry of the current conference. Throws `conference_exception` "Conference does
    /// not exist!" when there is none or its id is not in the map.
    const nuvik::async_destructible_ptr<nuvik::conference>& get_current_conference_internal() const;
    /// The map position of the current conference; the map's end when there is none.
    std::unordered_map<std::string,
                       nuvik::async_destructible_ptr<nuvik::conference>>::const_iterator
    get_current_conference_iterator() const noexcept;
    /// Registers the conference object that `created` brings from `issuer`: into the map,
    /// `created` announced with its id; resolves with its record. A failure announces `error`
    /// with an empty id and is passed on. Once `issuer` is closing, no longer the library's
    /// session, or the library shuts down, nothing is registered: an object is handed back,
    /// `error` is announced with an empty id, and the registration fails with
    /// `session_exception` "Session is closing", which also replaces the session's own refusal.
    nuvik::async_result<conference_info> create_conference_internal(
        const nuvik::session& issuer,
        nuvik::async_result<nuvik::async_destructible_ptr<nuvik::conference>>&& created);
    /// Has the session make a conference object for `conference_id` without asking the service,
    /// and registers it (after announcing `creating`). Throws `session_exception` "No session"
    /// at once without a session.
    nuvik::async_result<conference_info> create_conference_by_id(
        const std::string& conference_id, const std::optional<std::string>& access_token);
    /// Makes `conference` current and joins it with `command`. Throws at once, announcing
    /// nothing, when the session is not open, the id is empty or a conference is current.
    /// Resolves with the current conference record at `joined`.
    nuvik::async_result<conference_info> join_internal(const conference_info& conference,
                                                       const nuvik::JoinConferenceCommand& command,
                                                       std::optional<std::string>&& access_token);
    /// Leaves `conference` (the current conference's map entry) for `reason`, hands the object
    /// back to the session and ends the current conference: `left`, `destroyed`, or `error`
    /// with an empty id when a step fails.
    nuvik::async_result<void> leave_internal(
        const nuvik::async_destructible_ptr<nuvik::conference>& conference,
        nuvik::LeaveConferenceReason reason);

private:
    friend class sdk_impl_test_access;

    /// Whether conference objects made by `issuer` go into the map: it is the library's session,
    /// neither closing nor being taken down by the shutdown. `issuer` is only compared.
    bool registers_conferences_of(const nuvik::session* issuer) const noexcept;
    /// Destroys `conference`, made by `issuer`: through the session while it is the library's,
    /// so that it also leaves the session's list, and through the deleter otherwise.
    nuvik::async_result<void> give_back_conference(
        const nuvik::session* issuer,
        nuvik::async_destructible_ptr<nuvik::conference>&& conference);
    /// The session that new conference objects come from (SDK thread). Throws
    /// `session_exception` "No session" without one, and "Session is closing" once a close has
    /// begun: the close has handed the map's conferences back already, and one registered
    /// later would outlive the session.
    nuvik::session& conference_session() const;
    /// What the error branch of a join does (never throws): detaches the application's media
    /// from the current conference object, announces `error` and ends the current conference,
    /// unless a leave is under way.
    void end_failed_join() noexcept;

    /// Whether the current conference exists and is joined (SDK thread).
    bool current_conference_joined() const noexcept;
    /// The media factory and the device manager (SDK thread); throw `async_operation_canceled`
    /// "issuer shutting down" once the shutdown has taken them.
    nuvik::media_factory& media() const;
    nuvik::media_device_manager& devices() const;
    /// The work of the operations above, on the SDK thread.
    nuvik::async_result<void> apply_capture_mode(internal::audio_capture_mode mode);
    nuvik::async_result<void> start_local_video(const camera_device& camera,
                                                video_frame_handler* handler);
    nuvik::async_result<void> stop_local_video();
    nuvik::async_result<void> change_video_sink(video_sink* sink);
    /// Stores `value` in `stored` unless the current conference is joined, when it throws
    /// `zarvo::parla::exception` `refusal`.
    template <class T>
    void store_media_pointer(T*& stored, T* value, const char* refusal);

    template <class Notifier, class E>
    static constexpr bool holds_event = Notifier::template slot_of<E>() < Notifier::slot_count;

    /// The one notifier whose type list holds E.
    template <class E>
    using notifier_holding =
        std::conditional_t<holds_event<nuvik::internal_notifier, E>, nuvik::internal_notifier,
                           std::conditional_t<holds_event<nuvik::device_notifier, E>,
                                              nuvik::device_notifier, nuvik::public_notifier>>;

    /// Every application handler registration: posts `register_handler` and returns its
    /// connection once the handler is in its list. Nothing is examined on the calling thread.
    template <class E, class Notifier = notifier_holding<E>>
    connection_result add_generic_event_handler(event_handler<E>&& handler);

    /// Appends `handler` to E's list and makes its connection (SDK thread). A failure leaves
    /// the list as it was; once the notifier has been released, the registration fails with
    /// `async_operation_canceled` "issuer shutting down".
    template <class Notifier, class E>
    std::unique_ptr<event_handler_connection> register_handler(event_handler<E>&& handler);

    /// Registers the library object's own handlers on the internal notifier, each under this
    /// object's address and first in its slot (SDK thread, during `init`).
    void setup_event_handlers();

    // The library's own handlers of internal events that become public events (SDK thread).
    // An exception out of one (a failed allocation) ends it before any application handler
    // is called; the internal firing drops it.

    /// Posts the invitation's delivery to the application (`post_public_notification`).
    void on_event(const nuvik::InvitationReceivedEvent& event);
    /// Hands the refusal itself, through its public base, to the application's handlers.
    void on_event(const nuvik::invalid_token_exception& event);
    void on_event(const nuvik::ParticipantJoinedNotification& event);
    void on_event(const nuvik::ParticipantLeftNotification& event);
    /// Translates `event` and delivers the public record inline.
    template <class Internal, class Public>
    void on_event(const Internal& event);

    // The conference service's reactions to conference events (SDK thread). Registered before
    // any application handler of the same internal slot, they have run by the time those
    // handlers see the event. None throws of its own; a failed allocation ends one, and the
    // internal firing drops it.

    /// Whether a current conference exists and has `conference_id`: the participant reactions
    /// run only then.
    bool is_current_conference(const std::string& conference_id) const noexcept;
    /// Inserts or replaces the event's participant in the current conference (whose id the
    /// registration has checked), after a debug line.
    void on_event(const participant_added& event);
    void on_event(const participant_updated& event);
    /// Delivers the speakers to the application, inline, when the list differs from the last
    /// one delivered, and keeps it as the last one.
    void on_event(const nuvik::ActiveSpeakerChange& event);
    /// Takes a conference whose media went out of the map and hands it back to the session;
    /// the current one ends with `destroyed` (closed by the service) or `left`. An unknown id
    /// does nothing.
    void on_event(const nuvik::conference_media_destroyed& event);
    /// The failures that force the current conference to leave, each with its own reason.
    void on_event(const hmx_error_exception& event);
    void on_event(const peer_connection_failed_exception& event);
    void on_event(const token_expired_event& event);
    /// Announces `leaving` (whatever the status was) and leaves the current conference for
    /// `reason`, draining the leave: it announces its own outcome. Nothing without a current
    /// conference in the map.
    void force_leave(nuvik::LeaveConferenceReason reason);

    /// Calls every application handler of Public with `record`, inline (SDK thread).
    template <class Public>
    void deliver_inline(const Public& record) const;
    /// Delivers a copy of `record` to the application's handlers of Public in a later task of
    /// the SDK queue, walking the list as it stands then.
    template <class Public>
    void post_public_notification(const Public& record) const;

    /// The continuation of `init` once the media factory runs.
    nuvik::async_result<void> init_components(
        nuvik::async_destructible_ptr<nuvik::media_factory>&& factory,
        const std::string& access_token, refresh_callback&& callback);

    /// One call of the refresh hand-off.
    nuvik::async_result<std::string> request_refresh(const refresh_callback& callback);

    /// Fails the refresh still held, if any, with `error` and lets go of it.
    void fail_pending_refresh(std::exception_ptr error);

    /// The open session (SDK thread). Throws `services::session::state_exception` (actual, 2)
    /// unless the state is open, and `session_exception` "Session is closing" once a close has
    /// begun.
    nuvik::session& open_session();

    /// The shutdown's stages, in order; each starts when the previous one has completed.
    nuvik::async_result<void> shutdown();
    nuvik::async_result<void> destroy_conferences();
    nuvik::async_result<void> destroy_session();
    nuvik::async_result<void> destroy_session_factory();
    nuvik::async_result<void> destroy_media();

    /// Destroys the internal, the device and the public notifier, in that order (SDK thread).
    void release_notifiers();

    services::audio_impl audio_;
    services::video_impl video_;
    services::media_io_impl media_io_;
    std::unique_ptr<nuvik::task_queue> queue_;
    std::unique_ptr<nuvik::internal_notifier> internal_notifier_;
    std::unique_ptr<nuvik::device_notifier> device_notifier_;
    std::unique_ptr<nuvik::public_notifier> public_notifier_;
    std::shared_ptr<refresh_state> pending_refresh_;
    std::shared_ptr<event_connection_drop_helper> drop_helper_;
    nuvik::async_destructible_ptr<nuvik::media_factory> media_factory_;
    std::unique_ptr<nuvik::media_device_manager> device_manager_;
    std::unique_ptr<nuvik::session_factory> session_factory_;
    nuvik::async_destructible_ptr<nuvik::session> session_;
    services::session::state session_state_ = services::session::state::closed;
    // Set from the start of a close to its end, while the state still reads open.
    bool session_closing_ = false;
    // Set when the shutdown begins; nothing new enters the conference map from then on.
    bool shutting_down_ = false;
    std::optional<services::session::user_info> user_info_;
    std::unordered_map<std::string, nuvik::async_destructible_ptr<nuvik::conference>> conferences_;
    std::optional<conference_info> current_conference_;
    std::vector<std::string> active_speakers_;
    audio_sink* audio_sink_ = nullptr;
    video_sink_encoded* encoded_video_sink_ = nullptr;
    video_sink* video_sink_ = nullptr;
    audio_source* audio_source_ = nullptr;
    // The starts and stops of local video that reached the camera: a failed start undoes its
    // camera only while no later one was issued.
    std::uint64_t local_video_requests_ = 0;
};

class sdk_impl::refresh_token_listener final : public refresh_token {
public:
    refresh_token_listener(std::shared_ptr<refresh_state> pending, nuvik::task_queue* sdk_queue,
                           std::shared_ptr<event_connection_drop_helper> drop_helper) noexcept;
    /// An unanswered refresh fails with `async_operation_canceled`
    /// "Refresh token callback not called", unless the library is shutting down.
    ~refresh_token_listener() override;

    refresh_token_listener(refresh_token_listener&& other) noexcept;
    refresh_token_listener& operator=(refresh_token_listener&&) = delete;
    refresh_token_listener(const refresh_token_listener&) = delete;
    refresh_token_listener& operator=(const refresh_token_listener&) = delete;

    /// Delivers `token` on the SDK thread, once; later calls, and calls once the library is
    /// shutting down, do nothing.
    void operator()(std::string&& token) override;

private:
    std::shared_ptr<refresh_state> pending_;  // null once answered
    nuvik::task_queue* sdk_queue_;
    std::shared_ptr<event_connection_drop_helper> drop_helper_;
};

template <class F>
auto sdk_impl::post(F&& work) const {
    using work_type = std::decay_t<F>;
    using returned = std::invoke_result_t<work_type&>;
    using value_type =
        typename detail::return_type_helper<returned,
                                            nuvik::thread_unsafe_solver_traits>::value_type;
    using public_state = detail::low_level_solver<value_type, thread_safe_solver_traits>;

    std::shared_ptr<public_state> outcome = thread_safe_solver_traits::make_state<public_state>();
    queue_->post([work = work_type(std::forward<F>(work)), outcome]() mutable {
        detail::wrap_as_solver<value_type, nuvik::thread_unsafe_solver_traits>::invoke_and_wrap(
            work)
            .then([outcome](auto&&... value) {
                outcome->resolve(
                    detail::value_t<value_type>(std::forward<decltype(value)>(value)...));
            })
            .on_error([outcome](std::exception_ptr&& error) { outcome->fail(std::move(error)); });
    });
    return service_result<value_type>(std::move(outcome));
}

template <class Notifier>
Notifier* sdk_impl::notifier_of() const noexcept {
    if constexpr (std::is_same_v<Notifier, nuvik::internal_notifier>) {
        return internal_notifier();
    } else if constexpr (std::is_same_v<Notifier, nuvik::device_notifier>) {
        return device_notifier();
    } else {
        static_assert(std::is_same_v<Notifier, nuvik::public_notifier>, "a library notifier");
        return public_notifier();
    }
}

template <class Public>
void sdk_impl::deliver_inline(const Public& record) const {
    // Internal events fire only while the internal notifier exists, which is created after the
    // public one and released before it.
    deliver_to_application(public_notifier_->template get<Public>().handlers(), record);
}

}  // namespace zarvo::parla

#include "public/nuvik/event_connection_impl.hpp"
