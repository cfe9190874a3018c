#pragma once

#include <string>

// Messages the service pushes on the signalling channel, shared by the tests of the message
// readers and those of the session that receives them over a WebSocket.

namespace parla_test::push_texts {

// One of every delivered type; each member a reader knows is set, and "extra" is ignored.
inline const std::string offer_created =
    R"({"type":"OfferCreated","master":true,"conference_id":"c1","user_id":"u1",
             "description":{"type":"offer","oid":"1","sdp":"v=0\r\n"},
             "candidates":[{"mid":"0","mline_index":0,"sdp":"candidate:1"}],"name":"Alice",
             "externalId":"alice","avatarUrl":"https://avatars.example.com/a.png",
             "metadata":{"k":"v"},"state":"close","extra":[1]})";
inline const std::string participant_updated =
    R"({"type":"ParticipantUpdated","conference_id":"c1","user_id":"u2","externalId":"bob",
             "veltoVoiceId":"v2","participantType":"LISTENER","status":"ON_AIR","master":false,
             "answerReceived":true,"stunBinded":true,"dtlsHandshaked":"true",
             "packetInOut":"1/2","name":"Bob","avatarUrl":"https://a","metadata":{"team":"core"},
             "audio":true,"extra":null})";
inline const std::string participant_added =
    R"({"type":"ParticipantAdded","conference_id":"c1","conference_alias":"weekly",
             "user_id":"u2","veltoVoiceId":"v2","participantType":"SPEAKER","status":"CONNECTING",
             "name":"Bob","externalId":"bob","avatarUrl":"https://a","audio":false})";
/// Its "startTimestamp" keeps the low 32 bits only.
inline const std::string conference_status =
    R"({"type":"ConferenceStatusNotification","confId":"c1","confAlias":"weekly",
             "live":true,"startTimestamp":4294967297,
             "participants":[{"userId":"u1","externalId":"e1","externalName":"Eve",
                              "externalPhotoUrl":"https://p","participantStatus":"LEFT",
                              "participantType":"USER"},{"userId":"u2"}]})";
/// Its integer "value" is read as a floating point number, with a warning.
inline const std::string hmxs_metric =
    R"({"type":"HmxsMetricEvent","conferenceId":"c1","conference_alias":"weekly",
             "userId":"u1","veltoVoiceId":"v1","participantType":"anything","name":"n",
             "description":"mos","avatarUrl":"https://a","audio":true,"value":3})";
inline const std::string video_forwarded_changed =
    R"({"type":"VideoForwardedChanged","conferenceId":"c1","key":"k",
             "videoForwadedId":["u1","u2"]})";
inline const std::string active_speaker_change =
    R"({"type":"ActiveSpeakerChangeEvent","conferenceId":"c1",
             "activeSpeakers":["u3","u1"]})";
inline const std::string conference_destroyed =
    R"({"type":"ConferenceDestroyedPush","conferenceId":"c1","conferenceAlias":"weekly"})";
inline const std::string conference_message =
    R"({"type":"ConferenceMessageReceived","conference_id":"c1","user_id":"u1",
             "externalId":"e1","name":"Eve","avatarUrl":"https://a","message_type":"text",
             "message":"hello"})";
inline const std::string own_participant_switched =
    R"({"type":"OwnParticipantSwitched","conferenceId":"c1","newSessionId":"s2"})";
/// Carries the conference access token "conf-token-secret" in "confToken".
inline const std::string invitation =
    R"({"type":"InvitationReceivedEvent","conferenceId":"c1","confAlias":"weekly",
             "userId":"u1","externalId":"e1","externalName":"Eve",
             "externalAvatarUrl":"https://a",
             "inviter":{"userId":"u2","externalId":"e2","nickName":"Dan",
                        "externalAvatarUrl":"https://d"},
             "confToken":"conf-token-secret",
             "conferenceInfo":{"conferenceId":"c1","conference":{"conferenceAlias":"weekly"},
                               "ownerProfile":{"nickName":"Olga"},"conferenceType":"any"}})";
inline const std::string active_participants =
    R"({"type":"ActiveParticipantsEvent","thirdPartyId":"tp",
             "conference":{"confId":"c1","confAlias":"weekly"},"participantCount":2,
             "participants":[{"userId":"u1","participantType":"ROBOT"}]})";
inline const std::string conference_created =
    R"({"type":"ConferenceCreatedNotification",
             "conference":{"confId":"c1","confAlias":"weekly"}})";
inline const std::string conference_ended =
    R"({"type":"ConferenceEndedNotification",
             "conference":{"confId":"c1","confAlias":"weekly"}})";
inline const std::string participant_joined =
    R"({"type":"ParticipantJoinedNotification",
             "conference":{"confId":"c1","confAlias":"weekly"},
             "participant":{"userId":"u1","externalName":"Eve","participantStatus":"ON_AIR"}})";
inline const std::string participant_left =
    R"({"type":"ParticipantLeftNotification",
             "conference":{"confId":"c1","confAlias":"weekly"},"participant":{"userId":"u1"}})";

// Recognised and dropped without a word.
inline const std::string renegotiation_ended =
    R"({"type":"RenegociationEnded","anything":{"at":["all"]}})";
inline const std::string conference_stats = R"({"type":"ConferenceStats","confToken":5})";

// Unknown types: a warning each.
inline const std::string numeric_type = R"({"type":7})";
inline const std::string other_letter_case = R"({"type":"offerCreated","master":true})";

// Messages that cannot be read: an error line each.
inline const std::string no_type = R"({"conferenceId":"c1"})";
inline const std::string array = R"([{"type":"OfferCreated"}])";
inline const std::string not_json = R"({"type":)";
/// An invitation whose "inviter" is of the wrong type, with the conference access token
/// "conf-token-secret" in "confToken": its error line must not carry the text.
inline const std::string broken_invitation =
    R"({"type":"InvitationReceivedEvent","conferenceId":"c1","confAlias":"a","userId":"u",
             "externalId":"e","inviter":"u2","confToken":"conf-token-secret",
             "conferenceInfo":{"conferenceId":"c1","conference":{"conferenceAlias":"a"},
             "ownerProfile":{},"conferenceType":"x"}})";

}  // namespace parla_test::push_texts
