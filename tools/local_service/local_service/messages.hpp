#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "local_service/route.hpp"

// What the conference service sends, built as the service writes it: reply bodies, the messages
// it pushes on the signalling channel, and a real SDP offer that the media engine accepts. The
// builders return JSON objects, so that a test can still change or remove a member (a missing
// key, a value of the wrong kind) before it sends one; `json_text` and `json_reply` make them
// ready to send. Enumerations are given as their wire texts ("ON_AIR", "USER", "individual").

namespace local_service {

/// The direction of a media section, as the offerer sees it.
enum class media_direction { sendrecv, sendonly, recvonly, inactive };

/// One media section of an SDP offer.
struct offered_section {
    /// "audio" (Opus, with telephone events) or "video" (VP8, with its retransmission format).
    std::string kind = "audio";
    media_direction direction = media_direction::sendrecv;
    /// The participant whose track the section carries, named in its "a=msid" line as the
    /// stream; no "a=msid" line when empty. The media engine names a track's participant after
    /// its stream, and makes a track only of a section that the offerer sends (sendrecv or
    /// sendonly).
    std::string participant;
    /// The track's id; "<participant>-<kind>" when empty.
    std::string track;
    /// False: offered with port 0, which the answer rejects.
    bool enabled = true;
};

/// An audio and a video section, both sent and received, carrying `participant`'s tracks; either
/// may be left out.
std::vector<offered_section> sections_of(const std::string& participant, bool audio = true,
                                         bool video = true);

struct sdp_offer_options {
    /// In order; their mids are "0", "1", ... and the enabled ones form the BUNDLE group.
    std::vector<offered_section> sections = sections_of("remote-participant");
    /// The session version of the "o=" line; an offer that renegotiates counts it up.
    std::uint64_t version = 1;
    /// The offer's ICE credentials, the same in every section.
    std::string ice_ufrag = "svcu";
    std::string ice_pwd = "service-ice-password-0123";
};

/// A session description offer: "v=0", then "o=", "s=", "t=", the BUNDLE group and
/// "a=msid-semantic", then each section with its mid, direction, "a=msid" line, codecs and SSRC.
/// Lines end with CRLF.
std::string sdp_offer(const sdp_offer_options& options = {});

/// An ICE candidate as the service sends it with an offer.
struct ice_candidate {
    std::string mid = "0";
    int mline_index = 0;
    std::string sdp = "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host";
};

/// A participant, as the join reply lists it and as the participant pushes carry it.
struct service_participant {
    std::string id;
    std::string status = "ON_AIR";
    std::string type = "USER";
    std::string name;
    std::optional<std::string> external_id;
    std::optional<std::string> avatar_url;
    /// The participant pushes only.
    bool audio = true;
    /// "veltoVoiceId", the participant's voice id in an HMX conference; the participant pushes
    /// only, and absent when empty.
    std::optional<std::string> voice_id;
    /// The join reply and `ParticipantUpdated` only.
    std::map<std::string, std::string> metadata;
};

struct join_reply_options {
    std::string conference_id = "conference";
    std::string conference_alias = "conference-alias";
    std::vector<service_participant> participants;
    /// The service's offer, sent as the "description" of type "offer"; no "description" when
    /// empty.
    std::optional<std::string> offer = sdp_offer();
    std::vector<ice_candidate> candidates = {ice_candidate{}};
    /// "veltoVoice" in "metadata", as the text "true" or "false"; "true" marks an HMX
    /// conference. Absent when empty.
    std::optional<bool> velto_voice;
    /// "spatialAudioStyle" in "metadata" ("disabled", "individual", "shared"); absent when empty.
    std::optional<std::string> spatial_audio_style;
    /// The peer connection "state" ("default", "close"); absent when empty.
    std::optional<std::string> state;
    std::string quality = "HIGH";
    std::string recording_status = "NOT_RECORDING";
    std::string conference_type = "STANDARD";
    int default_max_video_forwarded = 4;
};

/// The "JoinConferenceResponse" to a join, with every member the service sends.
boost::json::object join_reply(const join_reply_options& options = {});

/// An "ErrorResponse" body.
boost::json::object error_response(int code, const std::string& reason,
                                   const std::string& description);
/// A refused request: `status` with an "ErrorResponse" body.
reply error_reply(unsigned status, int code, const std::string& reason,
                  const std::string& description);
/// The refusal of a conference access token: 403 with error code 111 and reason
/// "INVALID_CONFERENCE_ACCESS_TOKEN".
reply invalid_cat_reply(const std::string& description = "Invalid conference access token");
/// The refusal of the access or user token: 401 with error code 89 and reason
/// "INVALID_TOKEN".
reply invalid_token_reply(const std::string& description = "Invalid token");

/// The reply to the conference creation and demo calls: the conference the service made or
/// found ("conferencePincode" empty, "isProtected" false), with "ownerToken" when one is given.
boost::json::object conference_data(const std::string& conference_id,
                                    const std::string& conference_alias, bool is_new,
                                    const std::optional<std::string>& owner_token = {});

/// The reply to a media start or stop: the service's new offer for `user_id` (`media_reply` with
/// both).
boost::json::object start_stop_media_response(const std::string& user_id, const std::string& sdp);

/// What the telemetry configuration turns on.
struct telemetry_settings {
    bool device = true;
    bool hmx = true;
    /// The "logLevel" of "hmx" ("debug", "info"); absent when empty.
    std::optional<std::string> log_level;
    bool webrtc = true;
    /// Wide, so that a test can send values beyond the 32 bits the client keeps.
    std::int64_t batch = 1;
    std::int64_t sampling_freq_sec = 1;
    /// Seconds until the client fetches the configuration again; 0: never.
    std::int64_t ttl = 0;
};

/// The telemetry configuration: "device", "hmx", "ttl" and "webrtc".
boost::json::object telemetry_configuration(const telemetry_settings& settings = {});

struct media_reply_options {
    /// "user_id": the participant whose media the request started or stopped; absent when empty.
    std::optional<std::string> user_id;
    /// The service's new offer, sent as the "description" of type "offer"; absent when empty,
    /// which leaves the media as they are.
    std::optional<std::string> offer;
    /// The peer connection "state" ("default", "close"); absent when empty.
    std::optional<std::string> state;
};

/// The reply to "/media/<participant>/start" or "/stop". With the defaults it is `{}`.
boost::json::object media_reply(const media_reply_options& options = {});

/// The reply to an invitation, "ReserveSlotResponse", with its "pinCode" when one is given.
boost::json::object reserve_slot_response(const std::optional<std::string>& pin_code = {});

struct offer_created_options {
    std::string conference_id = "conference";
    /// The user the offer is for.
    std::string user_id = "local-user";
    std::string sdp = sdp_offer();
    std::vector<ice_candidate> candidates;
    /// "state":"close": the offer starts a new peer connection. No "state" otherwise.
    bool close = false;
    std::optional<std::string> name;
    bool master = false;
};

/// "OfferCreated": an offer pushed by the service.
boost::json::object offer_created(const offer_created_options& options = {});
/// "ParticipantAdded".
boost::json::object participant_added(const std::string& conference_id,
                                      const service_participant& participant,
                                      const std::string& conference_alias = "conference-alias");
/// "ParticipantUpdated".
boost::json::object participant_updated(const std::string& conference_id,
                                        const service_participant& participant);
/// "ConferenceDestroyedPush": the service ended the conference.
boost::json::object conference_destroyed(const std::string& conference_id,
                                         const std::string& conference_alias = "conference-alias");
/// "OwnParticipantSwitched": the user's own participant moved to another session.
boost::json::object own_participant_switched(
    const std::string& conference_id,
    const std::optional<std::string>& new_session_id = std::string("other-session"));
/// "ActiveSpeakerChangeEvent", with the speakers in the given order.
boost::json::object active_speaker_change(const std::string& conference_id,
                                          const std::vector<std::string>& speakers);

struct invitation_options {
    std::string conference_id = "conference";
    std::string conference_alias = "conference-alias";
    /// The invited user.
    std::string user_id = "local-user";
    std::string external_id = "local-external";
    std::string inviter_id = "inviter";
    std::string inviter_external_id = "inviter-external";
    std::optional<std::string> inviter_name = std::string("Inviter");
    /// The invitation's conference access token, "confToken"; absent when empty.
    std::optional<std::string> conf_token;
    std::string conference_type = "STANDARD";
};

/// "InvitationReceivedEvent".
boost::json::object invitation_received(const invitation_options& options = {});

/// The largest reply body the library reads, in bytes; a longer one fails in transport.
inline constexpr std::size_t library_reply_body_limit = 8 * 1024 * 1024;

/// `body` grown by a "padding" string member until its JSON text is longer than `length`
/// bytes, as a 200 JSON reply: well-formed, but more than a client with that body limit reads.
reply oversized_reply(boost::json::object body, std::size_t length = library_reply_body_limit);

/// The JSON text, as sent.
std::string json_text(const boost::json::value& message);
/// A reply with `body` as its JSON text and "Content-Type" "application/json".
reply json_reply(const boost::json::value& body, unsigned status = 200);

}  // namespace local_service
