/*
 * Parses the text of a session description offer, decides which media sections can be taken,
 * writes the answer and lists the tracks the peer will send. `parse` sorts the raw lines into a
 * session block and one block per media line, and the later steps look attributes up in those
 * lines by prefix. `accepted` is the common gate: `answer` uses it to write a section in full or
 * as rejected, and `remote_tracks` to leave rejected sections out, so the two agree. There is no
 * shared mutable state; malformed input is reported by an exception from `parse`.
 */
#include "sdp.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <set>

#include "zarvo/parla/media_engine_data.hpp"

namespace parla_media::sdp {

namespace {

using zarvo::parla::internal::engine_error;

[[noreturn]] void invalid(const std::string& why) {
    throw engine_error("Invalid session description: " + why);
}

// Drops empty parts, so "a  b" gives "a" and "b", and blank lines or a trailing separator leave
// nothing behind. When no separator is left, `end` is clamped to the size, `start` moves one past
// it and the loop stops.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            parts.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string lower(std::string text) {
    // The lambda takes `unsigned char` because `std::tolower` is undefined for negative values,
    // which a plain `char` can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Takes a port with an optional count, such as "5004" or "5004/2". "5004/" and "/2" fail because
// `all_digits` refuses an empty side.
bool valid_port(std::string_view port) {
    const std::size_t slash = port.find('/');
    if (slash == std::string_view::npos) {
        return all_digits(port);
    }
    return all_digits(port.substr(0, slash)) && all_digits(port.substr(slash + 1));
}

media_section parse_media_line(const std::string& line) {
    const std::vector<std::string> fields = split(std::string_view(line).substr(2), ' ');
    // For "m=audio 9 UDP/TLS/RTP/SAVPF 111 0" the fields after "m=" are kind, port, protocol and
    // two formats. Asking for four fields keeps `begin() + 3` in range below and means a parsed
    // section has at least one format.
    if (fields.size() < 4 || !valid_port(fields[1])) {
        invalid("malformed media line \"" + line + "\"");
    }
    media_section section;
    section.kind = fields[0];
    section.port = fields[1];
    section.protocol = fields[2];
    section.formats.assign(fields.begin() + 3, fields.end());
    return section;
}

bool is_rtp(const media_section& section) {
    // A substring test, so that both "RTP/AVP" and "UDP/TLS/RTP/SAVPF" match.
    return section.protocol.find("RTP/") != std::string::npos;
}

/// The encoding name of payload type `format`, lower case, from its rtpmap or the static
/// payload table; empty when unknown.
std::string codec_of(const media_section& section, const std::string& format) {
    for (const std::string& rtpmap : section.attributes("rtpmap")) {
        const std::size_t space = rtpmap.find(' ');
        // Compares everything before the space, so format "11" does not match an rtpmap for "111".
        if (space != std::string::npos && rtpmap.compare(0, space, format) == 0) {
            // In "111 opus/48000/2" the space is at 3 and the slash at 8, so 8 - 3 - 1 = 4
            // characters give "opus". Without a slash the length becomes huge and `substr` takes
            // the rest.
            return lower(rtpmap.substr(space + 1, rtpmap.find('/', space) - space - 1));
        }
    }
    // Consulted after the rtpmaps, so a mapping in the offer wins over the static one.
    static const std::array<std::pair<const char*, const char*>, 4> kStatic = {
        {{"0", "pcmu"}, {"8", "pcma"}, {"9", "g722"}, {"13", "cn"}}};
    for (const auto& [type, name] : kStatic) {
        if (format == type) {
            return name;
        }
    }
    return {};
}

/// Codecs that carry the medium itself; the others only accompany one of them.
const std::set<std::string>& media_codecs(const std::string& kind) {
    static const std::set<std::string> kAudio = {"opus", "pcmu", "pcma", "g722", "isac", "ilbc"};
    static const std::set<std::string> kVideo = {"vp8", "vp9", "h264", "av1"};
    static const std::set<std::string> kNone;
    // Other kinds get the empty set, so no format of theirs counts as a media codec.
    return kind == "audio" ? kAudio : kind == "video" ? kVideo : kNone;
}

bool accompanying_codec(const std::string& codec) {
    static const std::set<std::string> kAccompanying = {"cn",  "telephone-event", "red",
                                                        "rtx", "ulpfec",          "flexfec-03"};
    return kAccompanying.count(codec) != 0;
}

/// The payload type that an rtx format repairs ("apt=" of its fmtp).
std::string repaired_format(const media_section& section, const std::string& format) {
    for (const std::string& fmtp : section.attributes("fmtp")) {
        // The added space makes this a match on the whole payload type: "9" must not pick up the
        // parameters of "96".
        if (fmtp.rfind(format + " ", 0) != 0) {
            continue;
        }
        const std::size_t apt = fmtp.find("apt=");
        if (apt != std::string::npos) {
            const std::size_t end = fmtp.find(';', apt);
            // In "97 apt=96;rtx-time=3000" `apt` is 3 and `end` is 9, so 9 - 3 - 4 = 2 characters
            // give "96". With no semicolon the value runs to the end of the line.
            return fmtp.substr(apt + 4, end == std::string::npos ? end : end - apt - 4);
        }
    }
    return {};
}

/// The offered formats the engine takes, in the offer's order.
std::vector<std::string> accepted_formats(const media_section& section) {
    // Works in two passes, because an rtx format may be listed before the one it repairs. With 96
    // as vp8, 97 as rtx for 96, 98 as an unknown codec and 99 as rtx for 98, the first pass finds
    // 96 and the second returns 96 and 97.
    std::vector<std::string> media;
    for (const std::string& format : section.formats) {
        if (media_codecs(section.kind).count(codec_of(section, format)) != 0) {
            media.push_back(format);
        }
    }
    // Accompanying formats are no use alone. The empty result makes `accepted` refuse the section.
    if (media.empty()) {
        return media;
    }
    std::vector<std::string> formats;
    for (const std::string& format : section.formats) {
        const std::string codec = codec_of(section, format);
        const bool repairs_accepted =
            codec == "rtx" &&
            std::find(media.begin(), media.end(), repaired_format(section, format)) != media.end();
        if (std::find(media.begin(), media.end(), format) != media.end() || repairs_accepted ||
            (codec != "rtx" && accompanying_codec(codec))) {
            formats.push_back(format);
        }
    }
    return formats;
}

bool is_data_channel(const media_section& section) {
    return section.kind == "application" && section.protocol.find("SCTP") != std::string::npos &&
           !section.formats.empty();
}

/// Whether an attribute line is about payload type `format` ("a=rtpmap:111 ...").
bool about_format(const std::string& line, const std::string& format) {
    for (const char* prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
        // The closing space again keeps "9" from matching lines about "96".
        const std::string start = prefix + format + " ";
        if (line.rfind(start, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string setup_role(const session_description& offer, const media_section& section) {
    // The section's own role goes before the session's, and an offer with neither counts as
    // "actpass". The answer has to take the opposite end of the DTLS handshake: "active" is
    // answered with "passive", while "passive" and "actpass" are answered with "active".
    const std::string offered =
        section.attribute("setup").value_or(offer.session.attribute("setup").value_or("actpass"));
    return offered == "active" ? "passive" : "active";
}

std::string join(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) {
            text += separator;
        }
        text += word;
    }
    return text;
}

class answer_writer {
public:
    void line(const std::string& text) {
        text_ += text;
        // SDP lines end in CRLF; adding it here keeps the callers free of line endings.
        text_ += "\r\n";
    }
    // Moves the text out, so it has to be the last use of the writer.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

void write_transport(answer_writer& out, const session_description& offer,
                     const media_section& section, const answerer& me) {
    // The credentials and the fingerprint come from `me` and are the same in all accepted
    // sections; the setup role alone depends on the offer.
    out.line("a=ice-ufrag:" + me.ice_ufrag);
    out.line("a=ice-pwd:" + me.ice_pwd);
    out.line("a=ice-options:trickle");
    out.line("a=fingerprint:" + me.fingerprint);
    out.line("a=setup:" + setup_role(offer, section));
}

void write_rejected(answer_writer& out, const media_section& section) {
    // Port 0 is how SDP turns a section down. The offered formats are repeated because a media
    // line needs at least one.
    out.line("m=" + section.kind + " 0 " + section.protocol + " " + join(section.formats, " "));
    out.line("c=IN IP4 0.0.0.0");
    if (section.has_attribute("mid")) {
        out.line("a=mid:" + section.mid());
    }
    if (is_rtp(section)) {
        out.line("a=inactive");
    }
}

void write_data_channel(answer_writer& out, const session_description& offer,
                        const media_section& section, const answerer& me) {
    out.line("m=application 9 " + section.protocol + " " + join(section.formats, " "));
    out.line("c=IN IP4 0.0.0.0");
    write_transport(out, offer, section, me);
    if (section.has_attribute("mid")) {
        out.line("a=mid:" + section.mid());
    }
    // Echoes whichever form the offer used, "sctp-port" or the older "sctpmap", so the answer
    // matches the offer's protocol.
    for (const char* name : {"sctp-port", "sctpmap", "max-message-size"}) {
        for (const std::string& value : section.attributes(name)) {
            out.line(std::string("a=") + name + ":" + value);
        }
    }
}

void write_rtp(answer_writer& out, const session_description& offer, const media_section& section,
               const answerer& me, bool sends) {
    // Expects a section that `accepted` let through; otherwise the list could be empty and the
    // media line would have no formats.
    const std::vector<std::string> formats = accepted_formats(section);
    const direction dir = answered(section.media_direction(), sends);
    const bool sending = dir == direction::sendrecv || dir == direction::sendonly;
    const std::uint32_t ssrc = section.kind == "audio" ? me.audio_ssrc : me.video_ssrc;

    out.line("m=" + section.kind + " 9 " + section.protocol + " " + join(formats, " "));
    out.line("c=IN IP4 0.0.0.0");
    out.line("a=rtcp:9 IN IP4 0.0.0.0");
    write_transport(out, offer, section, me);
    if (section.has_attribute("mid")) {
        out.line("a=mid:" + section.mid());
    }
    // Header extensions go back with the ids the offer gave them, so both sides use the same
    // numbers.
    for (const std::string& extmap : section.attributes("extmap")) {
        out.line("a=extmap:" + extmap);
    }
    out.line(std::string("a=") + to_string(dir));
    // The stream id here and the ssrc at the end describe media sent from this side, so both are
    // left out for recvonly and inactive.
    if (sending) {
        out.line("a=msid:" + me.stream_id + " " + section.kind + "-" + me.stream_id);
    }
    for (const char* flag : {"rtcp-mux", "rtcp-rsize"}) {
        if (section.has_attribute(flag)) {
            out.line(std::string("a=") + flag);
        }
    }
    // Going by format first groups the rtpmap, fmtp and rtcp-fb lines in the order of the media
    // line and leaves out those of dropped formats.
    for (const std::string& format : formats) {
        for (const std::string& line : section.lines) {
            if (about_format(line, format)) {
                out.line(line);
            }
        }
    }
    if (sending) {
        out.line("a=ssrc:" + std::to_string(ssrc) + " cname:" + me.cname);
    }
}

}  // namespace

// These names are used both ways: `media_direction` compares offered lines with them and
// `write_rtp` writes them, so a changed spelling affects parsing and answering alike.
const char* to_string(direction value) noexcept {
    switch (value) {
        case direction::sendrecv:
            return "sendrecv";
        case direction::sendonly:
            return "sendonly";
        case direction::recvonly:
            return "recvonly";
        case direction::inactive:
            return "inactive";
    }
    return "inactive";
}

std::optional<std::string> line_block::attribute(std::string_view name) const {
    for (const std::string& line : lines) {
        const std::string_view text(line);
        // The length test comes first so that the later `substr` calls stay in range.
        if (text.size() < name.size() + 2 || text.substr(0, 2) != "a=" ||
            text.substr(2, name.size()) != name) {
            continue;
        }
        // What follows the name tells a match from a longer name. For "rtcp", the line
        // "a=rtcp-mux" leaves "-mux" and is passed over. A bare flag gives an empty string,
        // "a=mid:0" gives "0", and an absent attribute gives nullopt. The first match wins.
        const std::string_view rest = text.substr(2 + name.size());
        if (rest.empty()) {
            return std::string();
        }
        if (rest.front() == ':') {
            return std::string(rest.substr(1));
        }
    }
    return std::nullopt;
}

std::vector<std::string> line_block::attributes(std::string_view name) const {
    std::vector<std::string> values;
    // The colon is part of the prefix, so bare flags are not collected. The values keep the order
    // of the lines.
    const std::string prefix = "a=" + std::string(name) + ":";
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            values.push_back(line.substr(prefix.size()));
        }
    }
    return values;
}

direction media_section::media_direction() const {
    // With no direction line a section counts as sendrecv, the SDP default. If there are several,
    // the last one wins.
    direction found = direction::sendrecv;
    for (const std::string& line : lines) {
        for (const direction candidate :
             {direction::sendrecv, direction::sendonly, direction::recvonly, direction::inactive}) {
            if (line == std::string("a=") + to_string(candidate)) {
                found = candidate;
            }
        }
    }
    return found;
}

bool media_section::disabled() const {
    // The second test covers a zero port with a count, such as "0/2".
    return port == "0" || port.rfind("0/", 0) == 0;
}

session_description parse(std::string_view text) {
    std::vector<std::string> lines = split(text, '\n');
    for (std::string& line : lines) {
        // Splitting at "\n" lets both CRLF and bare LF input through. A line that held just "\r"
        // becomes empty here and is refused as malformed below.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    if (lines.empty() || lines.front() != "v=0") {
        invalid("it must start with \"v=0\"");
    }
    session_description description;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        if (line.size() < 2 || line[1] != '=' ||
            !std::islower(static_cast<unsigned char>(line[0]))) {
            invalid("malformed line " + std::to_string(index + 1) + " \"" + line + "\"");
        }
        // A media line opens a new block. Lines before the first one belong to the session and
        // later ones to the latest section, so the order of the input decides who owns an
        // attribute.
        if (line[0] == 'm') {
            description.media.push_back(parse_media_line(line));
        } else if (description.media.empty()) {
            description.session.lines.push_back(line);
        } else {
            description.media.back().lines.push_back(line);
        }
    }
    // Searches the session block alone, so such a line placed after a media line does not count.
    for (const char* required : {"o=", "s=", "t="}) {
        const auto& session_lines = description.session.lines;
        if (std::none_of(session_lines.begin(), session_lines.end(),
                         [required](const auto& line) { return line.rfind(required, 0) == 0; })) {
            invalid(std::string("the session has no \"") + required + "\" line");
        }
    }
    return description;
}

bool accepted(const media_section& section) {
    // Checked first: a section offered with port 0 stays refused however good its formats are.
    if (section.disabled()) {
        return false;
    }
    if (section.kind == "audio" || section.kind == "video") {
        return is_rtp(section) && !accepted_formats(section).empty();
    }
    return is_data_channel(section);
}

// Mirrors the offer, since what the peer sends is received here. A recvonly offer becomes sendonly
// when there is something to send, else inactive; a sendonly offer gives recvonly whatever `sends`
// says.
direction answered(direction offered, bool sends) {
    switch (offered) {
        case direction::sendrecv:
            return sends ? direction::sendrecv : direction::recvonly;
        case direction::sendonly:
            return direction::recvonly;
        case direction::recvonly:
            return sends ? direction::sendonly : direction::inactive;
        case direction::inactive:
            return direction::inactive;
    }
    return direction::inactive;
}

std::string answer(const session_description& offer, const answerer& me, local_media sending) {
    answer_writer out;
    out.line("v=0");
    out.line("o=- " + std::to_string(me.session_id) + " " + std::to_string(me.version) +
             " IN IP4 127.0.0.1");
    out.line("s=-");
    out.line("t=0 0");

    // Collected ahead of the media loop because the group line belongs to the session part, which
    // is written first.
    std::set<std::string> accepted_mids;
    for (const media_section& section : offer.media) {
        if (accepted(section)) {
            accepted_mids.insert(section.mid());
        }
    }
    for (const std::string& group : offer.session.attributes("group")) {
        std::vector<std::string> words = split(group, ' ');
        if (words.empty() || words.front() != "BUNDLE") {
            continue;
        }
        std::vector<std::string> kept;
        // Starts at 1 to skip the word "BUNDLE". For "BUNDLE 0 1 2" with section 1 rejected the
        // answer says "BUNDLE 0 2"; if nothing is left, the line is omitted.
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (accepted_mids.count(words[i]) != 0) {
                kept.push_back(words[i]);
            }
        }
        if (!kept.empty()) {
            out.line("a=group:BUNDLE " + join(kept, " "));
        }
    }
    if (offer.session.has_attribute("extmap-allow-mixed")) {
        out.line("a=extmap-allow-mixed");
    }
    if (offer.session.has_attribute("msid-semantic")) {
        out.line("a=msid-semantic: WMS " + me.stream_id);
    }

    // Rejected sections are written too: an answer must have the same media sections in the same
    // order as the offer, as the peer pairs them by position.
    for (const media_section& section : offer.media) {
        if (!accepted(section)) {
            write_rejected(out, section);
        } else if (section.kind == "application") {
            write_data_channel(out, offer, section, me);
        } else {
            // Only audio and video get here, since `accepted` refuses all other kinds but
            // "application".
            write_rtp(out, offer, section, me,
                      section.kind == "audio" ? sending.audio : sending.video);
        }
    }
    return out.take();
}

std::vector<remote_track> remote_tracks(const session_description& offer) {
    std::vector<remote_track> tracks;
    for (const media_section& section : offer.media) {
        // Seen from the offering side, so sendrecv and sendonly are the directions in which the
        // peer sends.
        const direction dir = section.media_direction();
        if ((section.kind != "audio" && section.kind != "video") || !accepted(section) ||
            (dir != direction::sendrecv && dir != direction::sendonly)) {
            continue;
        }
        remote_track base;
        base.kind = section.kind;
        base.mid = section.mid();
        base.screenshare = section.attribute("content") == std::optional<std::string>("slides");
        for (const std::string& ssrc : section.attributes("ssrc")) {
            // Takes the first ssrc line alone. `strtoul` stops at the space, so "1234 cname:x"
            // gives 1234.
            base.ssrc = static_cast<std::uint32_t>(std::strtoul(ssrc.c_str(), nullptr, 10));
            break;
        }

        // Stream and track ids come from the first source that has them: msid lines, then msid
        // parts of ssrc lines, then made-up names.
        std::vector<std::pair<std::string, std::string>> ids;
        for (const std::string& msid : section.attributes("msid")) {
            const std::vector<std::string> words = split(msid, ' ');
            if (!words.empty()) {
                // An msid may lack the track part: "s1" in the section with mid "0" gets the track
                // id "s1-0".
                ids.emplace_back(words[0], words.size() > 1 ? words[1] : words[0] + "-" + base.mid);
            }
        }
        if (ids.empty()) {
            for (const std::string& ssrc : section.attributes("ssrc")) {
                const std::size_t msid = ssrc.find(" msid:");
                if (msid == std::string::npos) {
                    continue;
                }
                // The skipped " msid:" is 6 characters long: in "1234 msid:s1 t1" it starts at 4,
                // so the ids start at 10. One stream is often repeated across several ssrc lines,
                // so a stream id already in the list is not added again.
                const std::vector<std::string> words = split(ssrc.substr(msid + 6), ' ');
                if (!words.empty() && std::none_of(ids.begin(), ids.end(), [&](const auto& id) {
                        return id.first == words[0];
                    })) {
                    ids.emplace_back(words[0], words.size() > 1 ? words[1] : words[0]);
                }
            }
        }
        if (ids.empty()) {
            // Ensures at least one track for a sending section; with mid "0" an audio section gets
            // "stream-0" and "audio-0".
            ids.emplace_back("stream-" + base.mid, section.kind + "-" + base.mid);
        }
        // A section with several msid lines gives several tracks, which share the kind, mid and
        // ssrc in `base`.
        for (auto& [stream, track] : ids) {
            remote_track entry = base;
            entry.stream_id = std::move(stream);
            entry.track_id = std::move(track);
            entry.label = section.attribute("label").value_or(entry.track_id);
            // A second sign of a screen share besides the "slides" content. It only sets the flag,
            // so a value taken from `base` is kept.
            if (entry.track_id.rfind("screenshare", 0) == 0) {
                entry.screenshare = true;
            }
            tracks.push_back(std::move(entry));
        }
    }
    return tracks;
}

}  // namespace parla_media::sdp
