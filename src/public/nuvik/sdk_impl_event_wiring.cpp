// The library's own handlers that turn internal events into public ones: translated (or, for a
// refused token, passed as they are) and handed to the application's handlers in the public
// notifier, inline or, for invitations, in a later task.
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "public/nuvik/notification_translation.hpp"
#include "public/nuvik/public_delivery.hpp"
#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla {

template <class Internal, class Public>
void sdk_impl::on_event(const Internal& event) {
    const Public record = translate(event);
    deliver_inline(record);
}

// Why the deferred task may hold the bare address of the library object: the notifiers, and
// after them the object itself, go in a final task that the destructor queues once the
// shutdown has completed. Only a handler of the internal notifier posts a deferred delivery,
// and by the time the shutdown completes, every component that fires internal events (the
// session and its invitations, the conferences, the REST stack, the media listeners) has been
// destroyed, so each deferred task is queued ahead of that final task and runs while the object
// and its notifiers are whole. The notifier is read when the task runs rather than when it is
// posted, so that the walk sees the application's registrations and disconnections made
// meanwhile, and a task that still found it released would do nothing.
template <class Public>
void sdk_impl::post_public_notification(const Public& record) const {
    queue_->post([library = this, copy = Public(record)] {
        if (nuvik::public_notifier* const events = library->public_notifier()) {
            deliver_to_application(events->get<Public>().handlers(), copy);
        }
    });
}

void sdk_impl::on_event(const nuvik::InvitationReceivedEvent& event) {
    // Deferred, so that every other handler of the push, the session's invitation store among
    // them, has run when the application hears of the invitation.
    post_public_notification(translate(event));
}

void sdk_impl::on_event(const nuvik::invalid_token_exception& event) {
    deliver_inline(static_cast<const zarvo::parla::invalid_token_exception&>(event));
}

void sdk_impl::on_event(const nuvik::ParticipantJoinedNotification& event) {
    on_event<nuvik::ParticipantJoinedNotification, subscription_events::participant_joined>(event);
}

void sdk_impl::on_event(const nuvik::ParticipantLeftNotification& event) {
    on_event<nuvik::ParticipantLeftNotification, subscription_events::participant_left>(event);
}

// Instantiated here for the registrations of `setup_event_handlers`.
template void
sdk_impl::on_event<nuvik::ActiveParticipantsEvent, subscription_events::active_participants>(
    const nuvik::ActiveParticipantsEvent&);
template void
sdk_impl::on_event<nuvik::ConferenceStatusNotification, subscription_events::conference_status>(
    const nuvik::ConferenceStatusNotification&);
template void
sdk_impl::on_event<nuvik::ConferenceCreatedNotification, subscription_events::conference_created>(
    const nuvik::ConferenceCreatedNotification&);
template void
sdk_impl::on_event<nuvik::ConferenceEndedNotification, subscription_events::conference_ended>(
    const nuvik::ConferenceEndedNotification&);

}  // namespace zarvo::parla
