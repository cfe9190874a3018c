// The initialisation and the shutdown of the library object, both on the SDK thread.
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "internal/async/async_result_accumulator.hpp"
#include "internal/nuvik/common/init_fault_hook.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/media_device_manager.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/components/session_factory.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "public/nuvik/notification_translation.hpp"
#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla {

using media_factory_ptr = nuvik::async_destructible_ptr<nuvik::media_factory>;

// The notifiers come first because `setup_event_handlers` dereferences the internal one and the
// media factory is given the device one. The result settles only after `init_components` has
// finished its own chain. The token is captured by copy, since the continuation may run after the
// caller's string has gone.
nuvik::async_result<void> sdk_impl::init(const std::string& access_token,
                                         refresh_callback&& callback) {
    internal_notifier_ = std::make_unique<nuvik::internal_notifier>(*queue_);
    device_notifier_ = std::make_unique<nuvik::device_notifier>(*queue_);
    public_notifier_ = std::make_unique<nuvik::public_notifier>(*queue_);
    drop_helper_ = std::make_shared<event_connection_drop_helper>();
    setup_event_handlers();
    return nuvik::media_factory::create(*queue_, *device_notifier_)
        .then([this, access_token,
               callback = std::move(callback)](media_factory_ptr&& factory) mutable {
            return init_components(std::move(factory), access_token, std::move(callback));
        });
}

// The factory is stored before anything else because both the device manager and the session
// factory are built on a reference to `*media_factory_`. That dependency also fixes the shutdown
// order: the media factory has to outlive the two of them.
nuvik::async_result<void> sdk_impl::init_components(media_factory_ptr&& factory,
                                                    const std::string& access_token,
                                                    refresh_callback&& callback) {
    media_factory_ = std::move(factory);
    device_manager_ =
        std::make_unique<nuvik::media_device_manager>(*queue_, *device_notifier_, *media_factory_);
    return nuvik::session_factory::create(*queue_, access_token,
                                          make_refresh_task(std::move(callback)), *media_factory_)
        .then([this](std::unique_ptr<nuvik::session_factory>&& created) {
            // Set only when creation succeeds. Until then the member stays null, which
            // `destroy_session_factory` accepts, so a shutdown after a partial initialisation
            // skips that stage.
            session_factory_ = std::move(created);
        });
}

namespace {

/// Appends the library object's handler of E to E's internal slot under `library`'s address,
/// directly: registered during `init`, before anything else can register, it is the slot's
/// first entry. Every one holds the address alone, or a filter over it, and lives inline.
template <class E, class F>
void add_library_handler(nuvik::internal_notifier& events, sdk_impl* library, F&& callable) {
    using callable_type = std::decay_t<F>;
    // Checks both the size and the layout the task would choose. A lambda that captures only
    // `this` is one pointer and passes; one that also captured a string by value could fail to
    // compile here.
    static_assert(comm::TaskBase::kFitsInline<callable_type> &&
                      !std::is_same_v<comm::TaskBase::LayoutFor<callable_type>,
                                      comm::TaskBase::MemLayoutHeap<callable_type>>,
                  "a library handler needs no heap storage");
    events.get<E>().add_handler_internal(comm::Task<void(const E&)>(std::forward<F>(callable)),
                                         nuvik::handler_id_of(library));
}

}  // namespace

void sdk_impl::setup_event_handlers() {
    nuvik::init_fault_hook::check(nuvik::init_fault_hook::step::event_handlers);
    nuvik::internal_notifier& events = *internal_notifier_;

    // In this order; an allocation failure propagates and fails the initialisation.
    add_library_handler<participant_added>(  // order 1
        events, this, [this](const participant_added& event) {
            // The filter is a precondition of the handler, which dereferences
            // `current_conference_` unchecked. With "A" current, an event for "B" is dropped, and
            // so is every event while there is no current conference.
            if (is_current_conference(event.conference_id)) {
                on_event(event);
            }
        });
    add_library_handler<participant_updated>(  // order 2
        events, this, [this](const participant_updated& event) {
            if (is_current_conference(event.conference_id)) {
                on_event(event);
            }
        });
    // Not filtered by current conference: the handler also has to take conferences that are not
    // current out of `conferences_`, and compares the id itself before it touches the current one.
    add_library_handler<nuvik::conference_media_destroyed>(  // order 3
        events, this, [this](const nuvik::conference_media_destroyed& event) { on_event(event); });
    add_library_handler<nuvik::ActiveSpeakerChange>(  // order 4
        events, this, [this](const nuvik::ActiveSpeakerChange& event) { on_event(event); });
    add_library_handler<nuvik::ConferenceMessageReceived>(  // order 5
        events, this, [this](const nuvik::ConferenceMessageReceived& event) {
            // The joined check goes first because it also proves `current_conference_` non-null
            // before its id is read. A message for the current conference is dropped while its
            // status is anything but joined, for example leaving.
            if (current_conference_joined() && current_conference_->id == event.conference_id) {
                deliver_inline(translate(event));
            }
        });
    add_library_handler<nuvik::InvitationReceivedEvent>(  // order 6
        events, this, [this](const nuvik::InvitationReceivedEvent& event) { on_event(event); });
    add_library_handler<nuvik::invalid_token_exception>(  // order 7
        events, this, [this](const nuvik::invalid_token_exception& event) { on_event(event); });
    // This failure, the failed peer connection and the expired token all end in `force_leave`,
    // each with its own reason, and do nothing when the current conference has no entry in the
    // map.
    add_library_handler<hmx_error_exception>(  // order 8
        events, this, [this](const hmx_error_exception& event) { on_event(event); });
    add_library_handler<peer_connection_failed_exception>(  // order 9
        events, this, [this](const peer_connection_failed_exception& event) { on_event(event); });
    add_library_handler<nuvik::ParticipantJoinedNotification>(  // order 10
        events, this,
        [this](const nuvik::ParticipantJoinedNotification& event) { on_event(event); });
    add_library_handler<nuvik::ParticipantLeftNotification>(  // order 11
        events, this, [this](const nuvik::ParticipantLeftNotification& event) { on_event(event); });
    add_library_handler<nuvik::ActiveParticipantsEvent>(  // order 12
        events, this, [this](const nuvik::ActiveParticipantsEvent& event) {
            // The public type appears only in the template arguments and cannot be deduced from
            // the event, so it is spelled out. The template body is in another source file, so a
            // new pair also needs an explicit instantiation there or it will not link.
            on_event<nuvik::ActiveParticipantsEvent, subscription_events::active_participants>(
                event);
        });
    add_library_handler<nuvik::ConferenceStatusNotification>(  // order 13
        events, this, [this](const nuvik::ConferenceStatusNotification& event) {
            on_event<nuvik::ConferenceStatusNotification, subscription_events::conference_status>(
                event);
        });
    add_library_handler<nuvik::ConferenceCreatedNotification>(  // order 14
        events, this, [this](const nuvik::ConferenceCreatedNotification& event) {
            on_event<nuvik::ConferenceCreatedNotification, subscription_events::conference_created>(
                event);
        });
    add_library_handler<nuvik::ConferenceEndedNotification>(  // order 15
        events, this, [this](const nuvik::ConferenceEndedNotification& event) {
            on_event<nuvik::ConferenceEndedNotification, subscription_events::conference_ended>(
                event);
        });
    add_library_handler<token_expired_event>(  // order 16
        events, this, [this](const token_expired_event& event) { on_event(event); });
}

// The stages run one after another, each needing what the next one removes: conferences are given
// back through the session, the session is destroyed by its factory, and that factory was built on
// the media factory.
nuvik::async_result<void> sdk_impl::shutdown() {
    shutting_down_ = true;
    // Null when `init` did not get as far as creating it.
    if (drop_helper_) {
        drop_helper_->invalidate();
    }
    // No answer reaches a refresh from now on; left pending, it would hold the session
    // factory's guard, and the session factory's teardown would wait for it for ever.
    fail_pending_refresh(std::make_exception_ptr(async_operation_canceled("issuer shutting down")));
    return destroy_conferences()
        .then([this] { return destroy_session(); })
        .then([this] { return destroy_session_factory(); })
        .then([this] { return destroy_media(); });
}

nuvik::async_result<void> sdk_impl::destroy_conferences() {
    nuvik::async_result_accumulator teardown;
    if (!conferences_.empty()) {
        NUVIK_LOG_DEBUG << "Shutdown: destroying " << conferences_.size() << " conferences";
    }
    // The teardowns are started in one pass without waiting for each other: three conferences give
    // three results in the accumulator. Errors are consumed one by one, so a conference that fails
    // to close keeps neither the others nor the session stage from going ahead.
    for (auto& entry : conferences_) {
        // Every conference of the map is the held session's; without one, none is asked.
        teardown.add(give_back_conference(session_.get(), std::move(entry.second))
                         .consume_errors([](std::exception_ptr&&) {}));
    }
    // The entries are useless once their pointers are handed over, and they go now, not when the
    // teardowns finish. From here `get_joined_conference` finds no entry and throws, even if
    // `current_conference_` is still set.
    conferences_.clear();
    return std::move(teardown).forward();
}

// A held session implies a held session factory, which is dereferenced unchecked below; this stage
// therefore has to precede `destroy_session_factory`. Without a session there is nothing to add.
nuvik::async_result<void> sdk_impl::destroy_session() {
    nuvik::async_result_accumulator teardown;
    if (session_) {
        NUVIK_LOG_DEBUG << "Shutdown: destroying the session";
        teardown.add(session_factory_->destroy_session(std::move(session_))
                         .consume_errors([](std::exception_ptr&&) {}));
    }
    return std::move(teardown).forward();
}

nuvik::async_result<void> sdk_impl::destroy_session_factory() {
    nuvik::async_result_accumulator teardown;
    if (session_factory_) {
        NUVIK_LOG_DEBUG << "Shutdown: destroying the session factory";
        // Unlike the conference and session stages, the error is not consumed here, so a failure
        // travels on through the result of `shutdown`.
        teardown.add(nuvik::session_factory::destroy(std::move(session_factory_)));
    }
    return std::move(teardown).forward();
}

nuvik::async_result<void> sdk_impl::destroy_media() {
    // The device manager works on a reference to the media factory, so it is destroyed first, and
    // synchronously. Moving it into a local empties the member beforehand, so `devices()` throws
    // its cancellation instead of returning an object under destruction.
    if (std::unique_ptr<nuvik::media_device_manager> devices = std::move(device_manager_)) {
        NUVIK_LOG_DEBUG << "Shutdown: destroying the device manager";
        devices.reset();
    }
    nuvik::async_result_accumulator teardown;
    if (media_factory_) {
        NUVIK_LOG_DEBUG << "Shutdown: destroying the media factory";
        // Handing the factory over is what `media()` and the failure path of `start_local_video`
        // detect: with the member null, the first throws a cancellation and the second passes its
        // error on without touching the camera.
        teardown.add(nuvik::media_factory::destroy(std::move(media_factory_)));
    }
    return std::move(teardown).forward();
}

}  // namespace zarvo::parla
