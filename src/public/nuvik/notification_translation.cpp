/*
 * Copies the service's notification records into the application's event types, and turns the
 * application's subscriptions into a request body. The file-local helpers convert the nested
 * parts, a conference, a participant and a participant list, and the public overloads combine them
 * with the fields of each event. Every field is read through `field_value`, and the overload is
 * picked by the record's type. No state is shared between calls.
 */
#include "public/nuvik/notification_translation.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "internal/nuvik/rest/messages/session_requests.hpp"

namespace zarvo::parla {

namespace {

using nuvik::field_value;

// The id is wrapped in an optional explicitly, so the result holds a value even for an empty id:
// "" becomes an optional containing "", not an absent one. Code that tests only for presence would
// take it for a real id.
subscription_events::conference translate(const nuvik::SubscriptionNotificationConference& from) {
    return subscription_events::conference{std::optional<std::string>(field_value(from.confId)),
                                           field_value(from.confAlias)};
}

// Fields are assigned by name, and those not named here keep the defaults of `participant_info`.
participant_info translate(const nuvik::SubscriptionNotificationParticipant& from) {
    participant_info to;
    to.user_id = field_value(from.userId);
    to.type = field_value(from.participantType);
    to.status = field_value(from.participantStatus);
    to.info.name = field_value(from.externalName);
    to.info.external_id = field_value(from.externalId);
    to.info.avatar_url = field_value(from.externalPhotoUrl);
    return to;
}

std::vector<participant_info> translate(
    const std::vector<nuvik::SubscriptionNotificationParticipant>& from) {
    std::vector<participant_info> to;
    // The final size is known, so one allocation is enough for the list itself. An empty list
    // gives an empty result.
    to.reserve(from.size());
    for (const nuvik::SubscriptionNotificationParticipant& participant : from) {
        to.push_back(translate(participant));
    }
    return to;
}

}  // namespace

active_speaker_change translate(const nuvik::ActiveSpeakerChange& event) {
    // The values are matched to the event's fields by position, so their order here must follow
    // the declaration in the public type.
    return active_speaker_change{field_value(event.conferenceId),
                                 field_value(event.activeSpeakers)};
}

conference_message_received translate(const nuvik::ConferenceMessageReceived& event) {
    conference_message_received to;
    to.conference_id = field_value(event.conference_id);
    to.user_id = field_value(event.user_id);
    to.sender_info.name = field_value(event.name);
    to.sender_info.external_id = field_value(event.externalId);
    to.sender_info.avatar_url = field_value(event.avatarUrl);
    to.message = field_value(event.message);
    return to;
}

conference_invitation_received translate(const nuvik::InvitationReceivedEvent& event) {
    // The sender is the inviter, whose details sit in a nested record, while the conference id and
    // alias come from the event itself.
    const nuvik::InvitationReceivedEvent::Inviter& inviter = event.inviter;
    conference_invitation_received to;
    to.conference_id = field_value(event.conferenceId);
    to.conference_alias = field_value(event.confAlias);
    to.sender_info.name = field_value(inviter.nickName);
    to.sender_info.external_id = field_value(inviter.externalId);
    to.sender_info.avatar_url = field_value(inviter.externalAvatarUrl);
    return to;
}

subscription_events::participant_joined translate(
    const nuvik::ParticipantJoinedNotification& event) {
    return subscription_events::participant_joined{translate(field_value(event.conference)),
                                                   translate(field_value(event.participant))};
}

subscription_events::participant_left translate(const nuvik::ParticipantLeftNotification& event) {
    return subscription_events::participant_left{translate(field_value(event.conference)),
                                                 translate(field_value(event.participant))};
}

subscription_events::active_participants translate(const nuvik::ActiveParticipantsEvent& event) {
    // The count is passed on separately and not computed from the list: a count of 50 with 10
    // listed participants arrives as exactly that.
    return subscription_events::active_participants{translate(field_value(event.conference)),
                                                    field_value(event.participantCount),
                                                    translate(field_value(event.participants))};
}

subscription_events::conference_status translate(const nuvik::ConferenceStatusNotification& event) {
    // Here the id and alias lie directly in the event, not in a nested conference record, so the
    // conference is built in place. This also avoids the helper's explicit wrapping, which would
    // turn an absent id into a present one.
    return subscription_events::conference_status{
        subscription_events::conference{field_value(event.confId), field_value(event.confAlias)},
        field_value(event.live), field_value(event.startTimestamp),
        translate(field_value(event.participants))};
}

subscription_events::conference_created translate(
    const nuvik::ConferenceCreatedNotification& event) {
    return subscription_events::conference_created{translate(field_value(event.conference))};
}

subscription_events::conference_ended translate(const nuvik::ConferenceEndedNotification& event) {
    return subscription_events::conference_ended{translate(field_value(event.conference))};
}

// Two subscriptions give two entries, duplicates included, and an empty list gives a request
// without entries.
nuvik::SubscriptionRequest translate(std::vector<notification_subscription>&& subscriptions) {
    nuvik::SubscriptionRequest request;
    std::vector<nuvik::NotificationSubscription>& entries = request.subscriptions;
    for (notification_subscription& subscription : subscriptions) {
        nuvik::NotificationSubscription entry;
        entry.type = subscription.type;
        // Only the alias is moved, so the caller's list keeps its length but its aliases must not
        // be relied on afterwards.
        entry.conferenceAlias = std::move(subscription.conference_alias);
        entries.push_back(std::move(entry));
    }
    return request;
}

}  // namespace zarvo::parla
