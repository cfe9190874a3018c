#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Reading SDP offers and writing the engine's answers to them.
namespace parla_media::sdp {

enum class direction { sendrecv, sendonly, recvonly, inactive };

/// The text of a direction attribute ("sendrecv").
const char* to_string(direction value) noexcept;

/// Lines of one level of a description (the session or a media section), without line ends.
class line_block {
public:
    std::vector<std::string> lines;

    /// The value of the first "a=<name>:<value>" line, "" for a flag "a=<name>", or nothing.
    std::optional<std::string> attribute(std::string_view name) const;
    /// The values of every "a=<name>:<value>" line, in order.
    std::vector<std::string> attributes(std::string_view name) const;
    bool has_attribute(std::string_view name) const { return attribute(name).has_value(); }
};

/// One "m=" section.
struct media_section : line_block {
    std::string kind;  ///< "audio", "video", "application", ...
    std::string port;  ///< as written, "9" or "9/2"
    std::string protocol;
    std::vector<std::string> formats;

    std::string mid() const { return attribute("mid").value_or(""); }
    /// The section's direction attribute; sendrecv when it has none.
    direction media_direction() const;
    /// The offer disabled the section (port 0).
    bool disabled() const;
};

struct session_description {
    line_block session;  ///< the lines before the first section
    std::vector<media_section> media;
};

/// Reads `text` (lines ended by "\r\n" or "\n"). Throws `engine_error` "Invalid session
/// description: ..." when a line is malformed, "v=0" does not come first, the session lacks
/// its "o=", "s=" or "t=" line, or an "m=" line lacks its fields.
session_description parse(std::string_view text);

/// Who the answerer is, per peer connection.
struct answerer {
    std::string ice_ufrag;
    std::string ice_pwd;
    std::string fingerprint;  ///< "sha-256 XX:XX:..."
    std::uint64_t session_id = 0;
    std::uint64_t version = 0;  ///< the "o=" version, one more for every answer
    std::string stream_id;      ///< the stream of the local tracks
    std::string cname;
    std::uint32_t audio_ssrc = 0;
    std::uint32_t video_ssrc = 0;
};

/// Which local media the answer sends.
struct local_media {
    bool audio = false;
    bool video = false;
};

/// Whether the answer accepts `section`: audio or video over RTP with at least one codec the
/// engine knows, or a data channel over SCTP, offered with a port other than 0.
bool accepted(const media_section& section);

/// The direction answered to `offered` when the answerer `sends` this medium or not.
direction answered(direction offered, bool sends);

/// The answer to `offer`: the same sections in the same order with the same mids, each
/// accepted with the known codecs and the answered direction, or rejected with port 0; the
/// BUNDLE groups keep their accepted mids; `me`'s ICE credentials and fingerprint.
std::string answer(const session_description& offer, const answerer& me, local_media sending);

/// A track the offerer sends.
struct remote_track {
    std::string kind;  ///< "audio" or "video"
    std::string stream_id;
    std::string track_id;
    std::string label;
    std::string mid;
    std::uint32_t ssrc = 0;
    bool screenshare = false;

    bool same_track(const remote_track& other) const {
        return kind == other.kind && stream_id == other.stream_id && track_id == other.track_id;
    }
};

/// The tracks of the accepted audio and video sections that the offerer sends (sendrecv or
/// sendonly), in section order: one per "a=msid" line, else per "a=ssrc:<n> msid:" stream,
/// else one named after the section's mid.
std::vector<remote_track> remote_tracks(const session_description& offer);

}  // namespace parla_media::sdp
