/*
 * Describes the pushed signalling messages as plain records. Each member is a field that pairs a
 * C++ type with the JSON key spelled beside it, so the declarations are themselves the reading
 * rules. handle_websocket_message compares a message's "type" with the literals in its dispatch
 * table, reads the message into the matching record and fires that on the notifier, so a new
 * record also needs a row there. A std::optional member keeps an absent value apart from an empty
 * or false one. The participant and conference records without a "type" are parts of the
 * subscription notifications.
 */
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/media_description.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "internal/nuvik/rest/messages/public_enum_texts.hpp"

// The messages the service pushes on the signalling channel, each read into its record and
// fired on the internal notifier (websocket_events.hpp), one type per message. The first member of
// every message is its "type" literal. Missing or null strings, numbers, booleans and nested
// records are warnings; missing required enumerations, a wrong "type" and values of a wrong kind
// are errors.

namespace nuvik {

namespace push_detail {
// Ties a record to one message text. The dispatcher takes Literal back out of
// decltype(Record::type) to choose the record, so the text is spelled once, in the record, and the
// table cannot drift from it.
template <class Literal>
using type_literal = field<MetaparseStringJsonVerifier<Literal>, BOOST_METAPARSE_STRING("type")>;
using string_map = std::unordered_map<std::string, std::string>;
}  // namespace push_detail

/// "OfferCreated": an offer of the service with its session description and ICE candidates.
struct OfferCreated {
    push_detail::type_literal<BOOST_METAPARSE_STRING("OfferCreated")> type;
    // Not optional: an offer without the key reads as false, with a warning, and looks the same as
    // one that sends false. ParticipantUpdated keeps the two apart.
    field<bool, BOOST_METAPARSE_STRING("master")> master;
    // Key styles are mixed within one message: "conference_id" and "user_id" stand beside
    // "externalId" and "avatarUrl". The keys are the wire format, so making them uniform would
    // leave the members unread.
    field<std::string, BOOST_METAPARSE_STRING("conference_id")> conference_id;
    field<std::string, BOOST_METAPARSE_STRING("user_id")> user_id;
    // The session description can hold an "a=ice-pwd" line, which handle_websocket_message looks
    // for before it logs the text of a failed message.
    field<Description, BOOST_METAPARSE_STRING("description")> description;
    field<std::vector<Candidate>, BOOST_METAPARSE_STRING("candidates")> candidates;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("name")> name;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalId")> externalId;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("avatarUrl")> avatarUrl;
    // Keys and values are both texts: {"seat":"5"} fits, while the number in {"seat":5} is of the
    // wrong kind. The map is unordered, so the order of the pairs in the message is lost.
    field<push_detail::string_map, BOOST_METAPARSE_STRING("metadata")> metadata;
    // Optional, so an offer without a state is still delivered. As a required enumeration, a
    // missing key would be an error and the whole offer would be lost.
    field<std::optional<PeerConnectionState>, BOOST_METAPARSE_STRING("state")> state;
};

// The optional flags let a listener tell "not mentioned" from false: without "master" the member
// has no value, with "master":false it holds false. Unlike ParticipantAdded, this message has no
// conference alias.
struct ParticipantUpdated {
    push_detail::type_literal<BOOST_METAPARSE_STRING("ParticipantUpdated")> type;
    field<std::string, BOOST_METAPARSE_STRING("conference_id")> conference_id;
    field<std::string, BOOST_METAPARSE_STRING("user_id")> user_id;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalId")> externalId;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("veltoVoiceId")> veltoVoiceId;
    // This and the status are required enumerations: if either key is missing, the reading fails
    // and no listener hears of the update.
    field<zarvo::parla::participant_type, BOOST_METAPARSE_STRING("participantType")>
        participantType;
    field<zarvo::parla::participant_status, BOOST_METAPARSE_STRING("status")> status;
    field<std::optional<bool>, BOOST_METAPARSE_STRING("master")> master;
    field<std::optional<bool>, BOOST_METAPARSE_STRING("answerReceived")> answerReceived;
    field<std::optional<bool>, BOOST_METAPARSE_STRING("stunBinded")> stunBinded;
    // A text, unlike the boolean stunBinded above; a JSON true here is a value of the wrong kind
    // and fails the message.
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("dtlsHandshaked")> dtlsHandshaked;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("packetInOut")> packetInOut;
    field<std::string, BOOST_METAPARSE_STRING("name")> name;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("avatarUrl")> avatarUrl;
    field<push_detail::string_map, BOOST_METAPARSE_STRING("metadata")> metadata;
    // Not optional, unlike the flags above: an update that leaves "audio" out reaches listeners as
    // false, with only a warning in its trace.
    field<bool, BOOST_METAPARSE_STRING("audio")> audio;
};

// Near to ParticipantUpdated but not interchangeable with it: it adds the conference alias and has
// no metadata, master flag or connection details.
struct ParticipantAdded {
    push_detail::type_literal<BOOST_METAPARSE_STRING("ParticipantAdded")> type;
    field<std::string, BOOST_METAPARSE_STRING("conference_id")> conference_id;
    field<std::string, BOOST_METAPARSE_STRING("conference_alias")> conference_alias;
    field<std::string, BOOST_METAPARSE_STRING("user_id")> user_id;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("veltoVoiceId")> veltoVoiceId;
    field<zarvo::parla::participant_type, BOOST_METAPARSE_STRING("participantType")>
        participantType;
    field<zarvo::parla::participant_status, BOOST_METAPARSE_STRING("status")> status;
    field<std::string, BOOST_METAPARSE_STRING("name")> name;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalId")> externalId;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("avatarUrl")> avatarUrl;
    field<bool, BOOST_METAPARSE_STRING("audio")> audio;
};

/// A participant in the subscription notifications.
struct SubscriptionNotificationParticipant {
    // The one member here that is not optional, so an entry with nothing but a "userId" can still
    // be read.
    field<std::string, BOOST_METAPARSE_STRING("userId")> userId;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalId")> externalId;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalName")> externalName;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalPhotoUrl")> externalPhotoUrl;
    // The status and the type are optional here but required in ParticipantAdded, so an entry
    // without them does not fail the notification around it.
    field<std::optional<zarvo::parla::participant_status>,
          BOOST_METAPARSE_STRING("participantStatus")>
        participantStatus;
    field<std::optional<zarvo::parla::participant_type>, BOOST_METAPARSE_STRING("participantType")>
        participantType;
};

/// A conference in the subscription notifications.
struct SubscriptionNotificationConference {
    // The subscription notifications shorten these keys to "confId" and "confAlias", where other
    // messages write "conferenceId" or "conference_id".
    field<std::string, BOOST_METAPARSE_STRING("confId")> confId;
    field<std::string, BOOST_METAPARSE_STRING("confAlias")> confAlias;
};

/// A subscription notification.
struct ConferenceStatusNotification {
    push_detail::type_literal<BOOST_METAPARSE_STRING("ConferenceStatusNotification")> type;
    // May be empty, while the alias below is a required text, so a listener must not count on the
    // id to find the conference.
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("confId")> confId;
    field<std::string, BOOST_METAPARSE_STRING("confAlias")> confAlias;
    field<bool, BOOST_METAPARSE_STRING("live")> live;
    /// A wider integer keeps its low 32 bits.
    field<int, BOOST_METAPARSE_STRING("startTimestamp")> startTimestamp;
    field<std::vector<SubscriptionNotificationParticipant>, BOOST_METAPARSE_STRING("participants")>
        participants;
};

struct HmxsMetricEvent {
    push_detail::type_literal<BOOST_METAPARSE_STRING("HmxsMetricEvent")> type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
    // Snake case among camel case keys; "conferenceAlias" would not be found here.
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("conference_alias")> conference_alias;
    field<std::string, BOOST_METAPARSE_STRING("userId")> userId;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("veltoVoiceId")> veltoVoiceId;
    /// Plain text, not read as an enumeration.
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("participantType")> participantType;
    field<std::string, BOOST_METAPARSE_STRING("name")> name;
    field<std::string, BOOST_METAPARSE_STRING("description")> description;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("avatarUrl")> avatarUrl;
    field<std::optional<bool>, BOOST_METAPARSE_STRING("audio")> audio;
    /// An integer is taken with a warning.
    field<double, BOOST_METAPARSE_STRING("value")> value;
};

/// Pushed as "VideoForwardedChanged"; the record and its list key lack that text's "r".
struct VideoForwadedChanged {
    push_detail::type_literal<BOOST_METAPARSE_STRING("VideoForwardedChanged")> type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
    field<std::string, BOOST_METAPARSE_STRING("key")> key;
    // A list although the key is singular: ["a","b"] fits, while a bare "a" is of the wrong kind.
    field<std::vector<std::string>, BOOST_METAPARSE_STRING("videoForwadedId")> videoForwadedId;
};

/// Pushed as "ActiveSpeakerChangeEvent".
struct ActiveSpeakerChange {
    // Only this text is matched against the message; the struct's name plays no part, so renaming
    // the struct changes nothing on the wire.
    push_detail::type_literal<BOOST_METAPARSE_STRING("ActiveSpeakerChangeEvent")> type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
    /// Participant ids in the service's order.
    field<std::vector<std::string>, BOOST_METAPARSE_STRING("activeSpeakers")> activeSpeakers;
};

// Carries the id and alias at its top level, whereas ConferenceEndedNotification nests them in a
// "conference" object under shorter keys.
struct ConferenceDestroyedPush {
    push_detail::type_literal<BOOST_METAPARSE_STRING("ConferenceDestroyedPush")> type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
    field<std::string, BOOST_METAPARSE_STRING("conferenceAlias")> conferenceAlias;
};

struct ConferenceMessageReceived {
    push_detail::type_literal<BOOST_METAPARSE_STRING("ConferenceMessageReceived")> type;
    field<std::string, BOOST_METAPARSE_STRING("conference_id")> conference_id;
    field<std::string, BOOST_METAPARSE_STRING("user_id")> user_id;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalId")> externalId;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("name")> name;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("avatarUrl")> avatarUrl;
    // Independent of "type": the dispatcher does not look at it, and any text is accepted.
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("message_type")> message_type;
    // A missing or null message is a warning and reads as empty, so an empty text here does not
    // prove that an empty one was sent.
    field<std::string, BOOST_METAPARSE_STRING("message")> message;
};

/// The user's own participant moved to another session.
struct OwnParticipantSwitched {
    push_detail::type_literal<BOOST_METAPARSE_STRING("OwnParticipantSwitched")> type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
    // When it is absent the switch is still delivered, so listeners must handle an empty optional.
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("newSessionId")> newSessionId;
};

// Some facts come twice: "conferenceId" at the top and in "conferenceInfo", the alias as
// "confAlias" and again deeper as "conferenceAlias". Each is read on its own and nothing compares
// them. The key "confToken" is also searched for by handle_websocket_message to keep the token out
// of the log, so the two spellings must change together.
struct InvitationReceivedEvent {
    // Its "userId", "externalId" and "externalAvatarUrl" repeat keys of the invitation itself, but
    // are looked up inside the "inviter" object.
    struct Inviter {
        field<std::string, BOOST_METAPARSE_STRING("userId")> userId;
        field<std::string, BOOST_METAPARSE_STRING("externalId")> externalId;
        field<std::optional<std::string>, BOOST_METAPARSE_STRING("nickName")> nickName;
        field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalAvatarUrl")>
            externalAvatarUrl;
    };
    // A field reads one key of the object it stands in, so each level of nesting needs a struct:
    // conferenceInfo.conference.conferenceAlias passes through ConferenceInfo and Conference.
    struct Conference {
        field<std::string, BOOST_METAPARSE_STRING("conferenceAlias")> conferenceAlias;
    };
    struct OwnerProfile {
        field<std::optional<std::string>, BOOST_METAPARSE_STRING("nickName")> nickName;
    };
    // A missing nested record is a warning, not an error: without "conferenceInfo" the invitation
    // is still delivered, with the texts in here empty.
    struct ConferenceInfo {
        field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
        field<Conference, BOOST_METAPARSE_STRING("conference")> conference;
        field<OwnerProfile, BOOST_METAPARSE_STRING("ownerProfile")> ownerProfile;
        /// Plain text, not read as an enumeration.
        field<std::string, BOOST_METAPARSE_STRING("conferenceType")> conferenceType;
    };

    push_detail::type_literal<BOOST_METAPARSE_STRING("InvitationReceivedEvent")> type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
    field<std::string, BOOST_METAPARSE_STRING("confAlias")> confAlias;
    field<std::string, BOOST_METAPARSE_STRING("userId")> userId;
    field<std::string, BOOST_METAPARSE_STRING("externalId")> externalId;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalName")> externalName;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalAvatarUrl")>
        externalAvatarUrl;
    field<Inviter, BOOST_METAPARSE_STRING("inviter")> inviter;
    /// The conference access token of the invitation.
    field<std::optional<secret<std::string>>, BOOST_METAPARSE_STRING("confToken")> confToken;
    field<ConferenceInfo, BOOST_METAPARSE_STRING("conferenceInfo")> conferenceInfo;
};

/// A subscription notification.
struct ActiveParticipantsEvent {
    push_detail::type_literal<BOOST_METAPARSE_STRING("ActiveParticipantsEvent")> type;
    field<std::string, BOOST_METAPARSE_STRING("thirdPartyId")> thirdPartyId;
    field<SubscriptionNotificationConference, BOOST_METAPARSE_STRING("conference")> conference;
    // An int like startTimestamp above, so a wider number keeps its low 32 bits: 4294967298 would
    // read as 2. It is read apart from the list below, and nothing here compares it with the
    // list's length.
    field<int, BOOST_METAPARSE_STRING("participantCount")> participantCount;
    field<std::vector<SubscriptionNotificationParticipant>, BOOST_METAPARSE_STRING("participants")>
        participants;
};

/// Subscription notifications of a conference that was created or has ended.
struct ConferenceCreatedNotification {
    push_detail::type_literal<BOOST_METAPARSE_STRING("ConferenceCreatedNotification")> type;
    // Nested under "conference", whereas ConferenceStatusNotification holds the id and alias
    // directly.
    field<SubscriptionNotificationConference, BOOST_METAPARSE_STRING("conference")> conference;
};

// Needs its own struct although its other member equals that of ConferenceCreatedNotification: the
// literal is part of the record, so one record answers to one message text.
struct ConferenceEndedNotification {
    push_detail::type_literal<BOOST_METAPARSE_STRING("ConferenceEndedNotification")> type;
    field<SubscriptionNotificationConference, BOOST_METAPARSE_STRING("conference")> conference;
};

/// Subscription notifications of a participant who joined or left a conference.
struct ParticipantJoinedNotification {
    push_detail::type_literal<BOOST_METAPARSE_STRING("ParticipantJoinedNotification")> type;
    field<SubscriptionNotificationConference, BOOST_METAPARSE_STRING("conference")> conference;
    // A single object, not a list. Its status and type may be empty, so the join is known from the
    // message type, not from them.
    field<SubscriptionNotificationParticipant, BOOST_METAPARSE_STRING("participant")> participant;
};

struct ParticipantLeftNotification {
    push_detail::type_literal<BOOST_METAPARSE_STRING("ParticipantLeftNotification")> type;
    field<SubscriptionNotificationConference, BOOST_METAPARSE_STRING("conference")> conference;
    field<SubscriptionNotificationParticipant, BOOST_METAPARSE_STRING("participant")> participant;
};

}  // namespace nuvik
