#pragma once

#include <vector>

#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/notification_subscription.hpp"
#include "zarvo/parla/session_events.hpp"

// The service's notifications as the application sees them, and the application's
// subscriptions as the service reads them. Each conversion builds a new record by value; none
// logs, fires or keeps anything. Values pass unchanged (an absent optional stays absent, an
// empty text stays an empty text), lists keep the service's order and duplicates.

namespace nuvik {
struct ActiveSpeakerChange;
struct ConferenceMessageReceived;
struct InvitationReceivedEvent;
struct ParticipantJoinedNotification;
struct ParticipantLeftNotification;
struct ActiveParticipantsEvent;
struct ConferenceStatusNotification;
struct ConferenceCreatedNotification;
struct ConferenceEndedNotification;
struct SubscriptionRequest;
}  // namespace nuvik

namespace zarvo::parla {

active_speaker_change translate(const nuvik::ActiveSpeakerChange& event);

/// The message's own type is not passed on.
conference_message_received translate(const nuvik::ConferenceMessageReceived& event);

/// Only the conference and the inviter's name, external id and avatar pass; the invitation's
/// access token and the invitee's details stay inside the library.
conference_invitation_received translate(const nuvik::InvitationReceivedEvent& event);

/// The subscription notifications. A conference part always holds an id (empty when the
/// service sent none), except in `conference_status`, whose id the service may leave out.
/// Participants leave both audio flags empty.
subscription_events::participant_joined translate(
    const nuvik::ParticipantJoinedNotification& event);
subscription_events::participant_left translate(const nuvik::ParticipantLeftNotification& event);
/// The participant count is the service's, whatever the length of the list.
subscription_events::active_participants translate(const nuvik::ActiveParticipantsEvent& event);
subscription_events::conference_status translate(const nuvik::ConferenceStatusNotification& event);
subscription_events::conference_created translate(
    const nuvik::ConferenceCreatedNotification& event);
subscription_events::conference_ended translate(const nuvik::ConferenceEndedNotification& event);

/// The body of a subscribe or unsubscribe call, one entry per subscription in the given order.
/// The aliases are moved out; a type without a service text passes unchanged and fails when
/// the body is written.
nuvik::SubscriptionRequest translate(std::vector<notification_subscription>&& subscriptions);

}  // namespace zarvo::parla
