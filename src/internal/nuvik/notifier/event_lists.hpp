#pragma once

#include "internal/nuvik/notifier/internal_events.hpp"
#include "internal/nuvik/notifier/notifier_base.hpp"
#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/device_events.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine_records.hpp"
#include "zarvo/parla/session_events.hpp"

// The three notifiers of the library object, over their event types in slot order. The slot
// order is fixed: components and tests refer to events by type, but the order is what the
// handler tables are laid out by.

namespace zarvo::parla::internal {
struct session_created;
struct ice_gathering_complete;
struct session_error;
struct hmx_error;
struct peer_connection_status_changed;
}  // namespace zarvo::parla::internal

namespace nuvik {

// Service pushes, read from the signalling channel.
struct ParticipantAdded;
struct ParticipantUpdated;
struct OfferCreated;
struct ConferenceStatusNotification;
struct VideoForwadedChanged;
struct HmxsMetricEvent;
struct ActiveSpeakerChange;
struct ConferenceDestroyedPush;
struct ConferenceMessageReceived;
struct InvitationReceivedEvent;
struct OwnParticipantSwitched;
struct ActiveParticipantsEvent;
struct ConferenceCreatedNotification;
struct ConferenceEndedNotification;
struct ParticipantJoinedNotification;
struct ParticipantLeftNotification;

// Tokens refused by the service, raised by the REST reply handling.
class invalid_cat_exception;
class invalid_token_exception;

/// Everything the library's components exchange (36 slots).
using internal_notifier = notifier_base<
    ParticipantAdded, ParticipantUpdated, zarvo::parla::participant_updated,
    zarvo::parla::participant_added, OfferCreated, ConferenceStatusNotification,
    VideoForwadedChanged, HmxsMetricEvent, ActiveSpeakerChange, ConferenceDestroyedPush,
    ConferenceMessageReceived, InvitationReceivedEvent, OwnParticipantSwitched,
    ActiveParticipantsEvent, ConferenceCreatedNotification, ConferenceEndedNotification,
    ParticipantJoinedNotification, ParticipantLeftNotification,
    zarvo::parla::internal::session_created, zarvo::parla::internal::ice_gathering_complete,
    zarvo::parla::internal::session_error, zarvo::parla::video_track_removed,
    zarvo::parla::video_track_added, zarvo::parla::audio_track_removed,
    zarvo::parla::audio_track_added, zarvo::parla::internal::hmx_error,
    zarvo::parla::internal::peer_connection_status_changed, zarvo::parla::hmx_error_exception,
    zarvo::parla::peer_connection_failed_exception, zarvo::parla::signaling_channel_exception,
    zarvo::parla::token_expired_event, invalid_cat_exception, invalid_token_exception,
    conference_media_destroyed, signaling_channel_restored, conference_telemetry_event>;

/// The media engine's device events (8 slots).
using device_notifier =
    notifier_base<zarvo::parla::audio_device_added, zarvo::parla::audio_device_removed,
                  zarvo::parla::audio_device_changed, zarvo::parla::audio_device_timeout_failure,
                  zarvo::parla::video_device_added, zarvo::parla::video_device_removed,
                  zarvo::parla::video_device_changed, zarvo::parla::video_device_error>;

/// The events only the library object raises, for application handlers (11 slots).
using public_notifier =
    notifier_base<zarvo::parla::conference_status_updated, zarvo::parla::active_speaker_change,
                  zarvo::parla::invalid_token_exception, zarvo::parla::conference_message_received,
                  zarvo::parla::conference_invitation_received,
                  zarvo::parla::subscription_events::participant_joined,
                  zarvo::parla::subscription_events::participant_left,
                  zarvo::parla::subscription_events::active_participants,
                  zarvo::parla::subscription_events::conference_status,
                  zarvo::parla::subscription_events::conference_created,
                  zarvo::parla::subscription_events::conference_ended>;

}  // namespace nuvik
