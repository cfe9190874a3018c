/*
 * Turns option structs and plain values into the JSON objects and SDP text of the service's
 * messages. `sdp_offer` produces the text that the join, media and offer builders wrap as a
 * "description"; small helpers shape candidates, metadata and optional members. Serialising comes
 * last, in `json_text`, which `json_reply` uses to fill a reply's body. Nothing is kept between
 * calls except two constant codec tables, so the builders can be called in any order.
 */
#include "local_service/messages.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <set>
#include <utility>

namespace local_service {

namespace json = boost::json;

namespace {

const char* text_of(media_direction direction) {
    switch (direction) {
        case media_direction::sendrecv:
            return "sendrecv";
        case media_direction::sendonly:
            return "sendonly";
        case media_direction::recvonly:
            return "recvonly";
        case media_direction::inactive:
            return "inactive";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "sendrecv";
}

/// The codec lines of a section: what a browser offers for the medium, cut to one codec each.
struct codec_set {
    // The payload types that end the "m=" line. Each needs its "a=rtpmap" in `lines`, so the two
    // must change together.
    const char* formats;
    std::vector<const char*> lines;
};

// Any kind other than "video" gets the audio set, although the "m=" line still carries the kind as
// given. The tables are built on first use and live until the program ends, so the returned
// reference stays valid.
const codec_set& codecs_of(const std::string& kind) {
    static const codec_set kAudio = {
        "111 126",
        {"a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10;useinbandfec=1",
         "a=rtcp-fb:111 transport-cc", "a=rtpmap:126 telephone-event/8000"}};
    // Payload type 97 carries retransmissions of 96, tied to it by "apt=96"; renumbering VP8 means
    // changing that line and the feedback lines too.
    static const codec_set kVideo = {
        "96 97",
        {"a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack", "a=rtcp-fb:96 nack pli",
         "a=rtcp-fb:96 ccm fir", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96"}};
    return kind == "video" ? kVideo : kAudio;
}

class sdp_writer {
public:
    void line(const std::string& text) {
        text_ += text;
        text_ += "\r\n";
    }
    // Moves the text out, so the writer is finished after this call.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// An empty list gives an empty array, so the "candidates" member is present even when there are
// none.
json::array candidates_of(const std::vector<ice_candidate>& candidates) {
    json::array list;
    for (const auto& each : candidates) {
        list.push_back(
            json::object{{"mid", each.mid}, {"mline_index", each.mline_index}, {"sdp", each.sdp}});
    }
    return list;
}

json::object description_of(const std::string& sdp) {
    return json::object{{"type", "offer"}, {"oid", "0"}, {"sdp", sdp}};
}

// The map is walked in key order, so equal metadata gives the same JSON text every time.
json::object metadata_of(const std::map<std::string, std::string>& metadata) {
    json::object object;
    for (const auto& [key, value] : metadata) {
        object[key] = value;
    }
    return object;
}

// No value leaves the member out altogether rather than writing null; an empty string is a value
// and is written as "".
void set_optional(json::object& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
        object[key] = *value;
    }
}

}  // namespace

// Audio comes first, so with both sections its mid is "0" and video's is "1"; video alone takes
// "0". The initialisers are positional and follow the field order of `offered_section`. The track
// is left empty, which makes `sdp_offer` derive its id.
std::vector<offered_section> sections_of(const std::string& participant, bool audio, bool video) {
    std::vector<offered_section> sections;
    if (audio) {
        sections.push_back({"audio", media_direction::sendrecv, participant, {}, true});
    }
    if (video) {
        sections.push_back({"video", media_direction::sendrecv, participant, {}, true});
    }
    return sections;
}

// Walks the sections twice: the BUNDLE group and stream list are session-level lines that must
// stand before the first "m=" line, so they are gathered in a first pass and the sections written
// in a second.
std::string sdp_offer(const sdp_offer_options& options) {
    sdp_writer out;
    out.line("v=0");
    // The session id is fixed and only the version varies, so successive offers read as updates of
    // one session.
    out.line("o=- 3141592653589793 " + std::to_string(options.version) + " IN IP4 127.0.0.1");
    out.line("s=-");
    out.line("t=0 0");

    std::string bundle;
    std::string streams;
    std::set<std::string> named;
    for (std::size_t mid = 0; mid < options.sections.size(); ++mid) {
        const offered_section& section = options.sections[mid];
        if (section.enabled) {
            // A disabled section still uses up its mid: with the second of three disabled, the
            // group is "BUNDLE 0 2".
            bundle += " " + std::to_string(mid);
        }
        // `insert` reports whether the name is new, so a participant with both audio and video is
        // listed once: two sections of "p1" give " p1", not " p1 p1".
        if (!section.participant.empty() && named.insert(section.participant).second) {
            streams += " " + section.participant;
        }
    }
    // With no enabled section the group line is left out instead of being written without members.
    if (!bundle.empty()) {
        out.line("a=group:BUNDLE" + bundle);
    }
    out.line("a=msid-semantic: WMS" + streams);

    for (std::size_t mid = 0; mid < options.sections.size(); ++mid) {
        const offered_section& section = options.sections[mid];
        const codec_set& codecs = codecs_of(section.kind);
        // Port 9 is the customary placeholder while ICE candidates supply the real address; port 0
        // marks the section as disabled.
        out.line("m=" + section.kind + (section.enabled ? " 9 " : " 0 ") + "UDP/TLS/RTP/SAVPF " +
                 codecs.formats);
        out.line("c=IN IP4 0.0.0.0");
        out.line("a=rtcp:9 IN IP4 0.0.0.0");
        out.line("a=ice-ufrag:" + options.ice_ufrag);
        out.line("a=ice-pwd:" + options.ice_pwd);
        out.line("a=ice-options:trickle");
        out.line(
            "a=fingerprint:sha-256 "
            "5A:1C:0E:93:27:44:B8:6F:D0:31:7E:C2:58:A9:14:E6:8B:3D:F0:47:92:CA:65:1F:0B:D8:73:AE:"
            "26:"
            "59:C4:E1");
        // Leaves the choice of DTLS role to the answerer.
        out.line("a=setup:actpass");
        // The same index as in the first pass, so the mids match those named in the BUNDLE group.
        out.line("a=mid:" + std::to_string(mid));
        out.line(std::string("a=") + text_of(section.direction));
        if (!section.participant.empty()) {
            // For example, participant "p1" with kind "video" and no track gives the id
            // "p1-video".
            const std::string track =
                section.track.empty() ? section.participant + "-" + section.kind : section.track;
            out.line("a=msid:" + section.participant + " " + track);
        }
        out.line("a=rtcp-mux");
        if (section.kind == "video") {
            out.line("a=rtcp-rsize");
        }
        for (const char* line : codecs.lines) {
            out.line(line);
        }
        const std::string cname = section.participant.empty() ? "service" : section.participant;
        // Adding the index keeps SSRCs distinct within an offer: 1000 for mid 0, 1001 for mid 1.
        // The CNAME is shared by all sections of one participant, which lets a receiver
        // synchronise that participant's audio and video.
        out.line("a=ssrc:" + std::to_string(1000 + mid) + " cname:" + cname);
    }
    return out.take();
}

// Assembles the nested values first and moves them into the reply, then adds the members that may
// be absent. The participant list and "metadata" are sent even when empty.
json::object join_reply(const join_reply_options& options) {
    json::array participants;
    for (const service_participant& each : options.participants) {
        json::object entry{{"conference_id", options.conference_id},
                           {"participant_id", each.id},
                           {"participantType", each.type},
                           {"status", each.status},
                           {"name", each.name},
                           {"metadata", metadata_of(each.metadata)}};
        set_optional(entry, "externalId", each.external_id);
        set_optional(entry, "avatarUrl", each.avatar_url);
        participants.push_back(std::move(entry));
    }
    json::object metadata;
    // Tests whether a value is set, not whether it is true: false is written as the text "false",
    // and only an unset option omits the key.
    if (options.velto_voice) {
        metadata["veltoVoice"] = *options.velto_voice ? "true" : "false";
    }
    set_optional(metadata, "spatialAudioStyle", options.spatial_audio_style);

    // In these initialisers a braced list made up entirely of pairs that start with a string
    // becomes a JSON object, so the inner braces of "vfs" give an object with one member, not an
    // array.
    json::object reply{
        {"type", "JoinConferenceResponse"},
        {"conferenceId", options.conference_id},
        {"conferenceAlias", options.conference_alias},
        {"participants", std::move(participants)},
        {"quality", options.quality},
        {"recordingStatus", options.recording_status},
        {"startRecordTimestamp", 0},
        {"conferenceType", options.conference_type},
        {"metadata", std::move(metadata)},
        {"candidates", candidates_of(options.candidates)},
        {"vfs", {{"defaultMaxVideoForwarded", options.default_max_video_forwarded}}}};
    if (options.offer) {
        reply["description"] = description_of(*options.offer);
    }
    set_optional(reply, "state", options.state);
    return reply;
}

json::object error_response(int code, const std::string& reason, const std::string& description) {
    return json::object{{"type", "ErrorResponse"},
                        {"error_code", code},
                        {"error_reason", reason},
                        {"error_description", description}};
}

// The HTTP status and the body's "error_code" are independent: a refused conference access token
// is 403 outside and 111 inside.
reply error_reply(unsigned status, int code, const std::string& reason,
                  const std::string& description) {
    return json_reply(error_response(code, reason, description), status);
}

reply invalid_cat_reply(const std::string& description) {
    return error_reply(403, 111, "INVALID_CONFERENCE_ACCESS_TOKEN", description);
}

reply invalid_token_reply(const std::string& description) {
    return error_reply(401, 89, "INVALID_TOKEN", description);
}

json::object conference_data(const std::string& conference_id, const std::string& conference_alias,
                             bool is_new, const std::optional<std::string>& owner_token) {
    json::object data{{"conferenceId", conference_id},
                      {"conferenceAlias", conference_alias},
                      {"conferencePincode", ""},
                      {"isNew", is_new},
                      {"isProtected", false}};
    set_optional(data, "ownerToken", owner_token);
    return data;
}

// Both options are set whatever the arguments hold, so empty strings still produce "user_id" and
// "description"; "state" is left out.
json::object start_stop_media_response(const std::string& user_id, const std::string& sdp) {
    media_reply_options options;
    options.user_id = user_id;
    options.offer = sdp;
    return media_reply(options);
}

json::object telemetry_configuration(const telemetry_settings& settings) {
    // Built apart from the rest because "logLevel" may be absent, which an initialiser list cannot
    // express.
    json::object hmx{{"enabled", settings.hmx}};
    set_optional(hmx, "logLevel", settings.log_level);
    return json::object{{"device", {{"enabled", settings.device}}},
                        {"hmx", std::move(hmx)},
                        {"ttl", settings.ttl},
                        {"webrtc",
                         {{"batch", settings.batch},
                          {"enabled", settings.webrtc},
                          {"samplingFreqSec", settings.sampling_freq_sec}}}};
}

// Starts from an empty object and adds only what is set; there is no "type" member.
json::object media_reply(const media_reply_options& options) {
    json::object reply;
    set_optional(reply, "user_id", options.user_id);
    if (options.offer) {
        reply["description"] = description_of(*options.offer);
    }
    set_optional(reply, "state", options.state);
    return reply;
}

json::object reserve_slot_response(const std::optional<std::string>& pin_code) {
    json::object reply{{"type", "ReserveSlotResponse"}};
    set_optional(reply, "pinCode", pin_code);
    return reply;
}

json::object offer_created(const offer_created_options& options) {
    json::object offer{{"type", "OfferCreated"},
                       {"master", options.master},
                       {"conference_id", options.conference_id},
                       {"user_id", options.user_id},
                       {"description", description_of(options.sdp)},
                       {"candidates", candidates_of(options.candidates)},
                       {"metadata", json::object{}}};
    set_optional(offer, "name", options.name);
    // False omits "state" rather than sending another text for it.
    if (options.close) {
        offer["state"] = "close";
    }
    return offer;
}

// Carries the conference alias but not the participant's metadata, which is ignored here;
// `participant_updated` does the reverse.
json::object participant_added(const std::string& conference_id,
                               const service_participant& participant,
                               const std::string& conference_alias) {
    json::object push{{"type", "ParticipantAdded"},
                      {"conference_id", conference_id},
                      {"conference_alias", conference_alias},
                      {"user_id", participant.id},
                      {"participantType", participant.type},
                      {"status", participant.status},
                      {"name", participant.name},
                      {"audio", participant.audio}};
    set_optional(push, "externalId", participant.external_id);
    set_optional(push, "avatarUrl", participant.avatar_url);
    set_optional(push, "veltoVoiceId", participant.voice_id);
    return push;
}

// Metadata is sent whole, as an empty object when there is none. The three optional members are
// left out when unset, not sent as null.
json::object participant_updated(const std::string& conference_id,
                                 const service_participant& participant) {
    json::object push{{"type", "ParticipantUpdated"},
                      {"conference_id", conference_id},
                      {"user_id", participant.id},
                      {"participantType", participant.type},
                      {"status", participant.status},
                      {"name", participant.name},
                      {"metadata", metadata_of(participant.metadata)},
                      {"audio", participant.audio}};
    set_optional(push, "externalId", participant.external_id);
    set_optional(push, "avatarUrl", participant.avatar_url);
    set_optional(push, "veltoVoiceId", participant.voice_id);
    return push;
}

// The key is "conferenceId" here but "conference_id" in the participant and offer messages, so the
// spelling cannot be carried over from one builder to another.
json::object conference_destroyed(const std::string& conference_id,
                                  const std::string& conference_alias) {
    return json::object{{"type", "ConferenceDestroyedPush"},
                        {"conferenceId", conference_id},
                        {"conferenceAlias", conference_alias}};
}

json::object own_participant_switched(const std::string& conference_id,
                                      const std::optional<std::string>& new_session_id) {
    json::object push{{"type", "OwnParticipantSwitched"}, {"conferenceId", conference_id}};
    set_optional(push, "newSessionId", new_session_id);
    return push;
}

// With no speakers the array is empty but the member is still there.
json::object active_speaker_change(const std::string& conference_id,
                                   const std::vector<std::string>& speakers) {
    json::array list;
    for (const std::string& each : speakers) {
        list.push_back(json::value(each));
    }
    return json::object{{"type", "ActiveSpeakerChangeEvent"},
                        {"conferenceId", conference_id},
                        {"activeSpeakers", std::move(list)}};
}

// The inviter also stands in as the owner: one name fills "nickName" in both "inviter" and
// "ownerProfile". Without a name, "ownerProfile" is sent as an empty object. The conference id and
// alias each appear twice, at the top level and under "conferenceInfo", so they are taken from the
// same option.
json::object invitation_received(const invitation_options& options) {
    json::object inviter{{"userId", options.inviter_id},
                         {"externalId", options.inviter_external_id}};
    set_optional(inviter, "nickName", options.inviter_name);
    json::object owner;
    set_optional(owner, "nickName", options.inviter_name);

    json::object push{{"type", "InvitationReceivedEvent"},
                      {"conferenceId", options.conference_id},
                      {"confAlias", options.conference_alias},
                      {"userId", options.user_id},
                      {"externalId", options.external_id},
                      {"inviter", std::move(inviter)},
                      {"conferenceInfo",
                       {{"conferenceId", options.conference_id},
                        {"conference", {{"conferenceAlias", options.conference_alias}}},
                        {"ownerProfile", std::move(owner)},
                        {"conferenceType", options.conference_type}}}};
    set_optional(push, "confToken", options.conf_token);
    return push;
}

// `body` is a copy, so the caller's object stays as it was; a "padding" member it already had is
// overwritten.
reply oversized_reply(json::object body, std::size_t length) {
    body["padding"] = "";
    // Measured with the empty member in place, so its key and quotes are already counted and each
    // "x", which needs no escaping, adds exactly one byte. If that text is 40 bytes and `length`
    // is 100, 61 are added, giving 101. A body already longer than `length` keeps the empty
    // padding.
    const std::size_t without = json_text(body).size();
    if (without <= length) {
        body["padding"] = std::string(length - without + 1, 'x');
    }
    return json_reply(body);
}

// Used both to measure in `oversized_reply` and to fill the body in `json_reply`, so the size
// computed there is the size of the body sent.
std::string json_text(const json::value& message) {
    return json::serialize(message);
}

reply json_reply(const json::value& body, unsigned status) {
    return reply{status, {{"Content-Type", "application/json"}}, json_text(body), {}};
}

}  // namespace local_service
