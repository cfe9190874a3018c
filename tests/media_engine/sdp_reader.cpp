/*
 * Parses SDP strictly enough that a malformed answer fails the running test with a reason. The
 * text is first cut into CRLF lines, then a single pass checks the opening session lines in order
 * and files each later line under the session or the latest media section. Most problems are
 * reported without stopping, so one run can show several; only a missing "v=0" ends the reading
 * early. The section lookups work on the stored attribute text and return "<absent>" instead of
 * failing.
 */
#include "sdp_reader.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

namespace media_engine_test {

// The first match wins, and the name must be whole: "rtcp" matches neither "rtcp-mux" nor
// "rtcp-fb:96 nack pli". For "fmtp", the line "fmtp:97 apt=96" gives "97 apt=96".
std::string section::attribute(const std::string& name) const {
    for (const std::string& a : attributes) {
        if (a == name) {
            return "";
        }
        if (a.rfind(name + ":", 0) == 0) {
            return a.substr(name.size() + 1);
        }
    }
    return "<absent>";
}

std::string section::direction() const {
    std::string found = "<absent>";
    int count = 0;
    for (const std::string& a : attributes) {
        if (a == "sendrecv" || a == "sendonly" || a == "recvonly" || a == "inactive") {
            found = a;
            ++count;
        }
    }
    // The same direction given twice also counts as several.
    return count == 1 ? found : "<absent>";
}

description read_description(const std::string& text) {
    description read;
    // The size is tested first because size() - 2 would wrap around on shorter text and make
    // compare throw.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
        ADD_FAILURE() << "the description does not end with CRLF";
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each step resumes after the CRLF, so the final one ends the loop without adding an empty
    // line.
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CRLF: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (lines.empty() || lines[0] != "v=0") {
        ADD_FAILURE() << "the description does not start with v=0";
        return read;
    }
    const std::string session_order = "vost";
    std::size_t next_session_line = 0;
    // Starts true because no section is open before the first "m=" line. It is checked when the
    // next section begins and once more after the loop, for the last section.
    bool section_has_connection = true;
    for (const std::string& line : lines) {
        if (line.size() < 2 || line[1] != '=' ||
            !std::islower(static_cast<unsigned char>(line[0]))) {
            ADD_FAILURE() << "malformed line: \"" << line << "\"";
            continue;
        }
        const char type = line[0];
        const std::string value = line.substr(2);
        // The first four lines are matched by position, and the position advances even on a
        // mismatch. One missing line can therefore cause several failures: v, s, t, a is reported
        // at s, t and a.
        if (read.sections.empty() && next_session_line < session_order.size()) {
            if (type != session_order[next_session_line]) {
                ADD_FAILURE() << "expected a " << session_order[next_session_line]
                              << "= line, got \"" << line << "\"";
            }
            ++next_session_line;
            if (type == 'o') {
                read.origin = value;
            }
            continue;
        }
        if (type == 'm') {
            if (!section_has_connection) {
                ADD_FAILURE() << "a media section without c= line";
            }
            std::istringstream words(value);
            section s;
            // Fields missing from a short line stay empty, which the check below reports. "audio 9
            // UDP/TLS/RTP/SAVPF 8" gives port "9" and the single format "8".
            words >> s.kind >> s.port >> s.protocol;
            for (std::string format; words >> format;) {
                s.formats.push_back(format);
            }
            if (s.protocol.empty() || s.formats.empty()) {
                ADD_FAILURE() << "malformed media line: \"" << line << "\"";
            }
            read.sections.push_back(s);
            section_has_connection = false;
        } else if (type == 'c') {
            section_has_connection = true;
        } else if (type == 'a') {
            (read.sections.empty() ? read.session_attributes : read.sections.back().attributes)
                .push_back(value);
        }
    }
    if (!section_has_connection) {
        ADD_FAILURE() << "a media section without c= line";
    }
    return read;
}

}  // namespace media_engine_test
