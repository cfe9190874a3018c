#include "json_writer.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace parla_media {

void json_writer::separate() {
    if (needs_comma_) {
        text_ += ',';
    }
    needs_comma_ = true;
}

json_writer& json_writer::begin_object() {
    separate();
    text_ += '{';
    needs_comma_ = false;
    return *this;
}

json_writer& json_writer::end_object() {
    text_ += '}';
    needs_comma_ = true;
    return *this;
}

json_writer& json_writer::begin_array() {
    separate();
    text_ += '[';
    needs_comma_ = false;
    return *this;
}

json_writer& json_writer::end_array() {
    text_ += ']';
    needs_comma_ = true;
    return *this;
}

json_writer& json_writer::key(std::string_view name) {
    value(name);
    text_ += ':';
    needs_comma_ = false;
    return *this;
}

json_writer& json_writer::value(std::string_view text) {
    separate();
    text_ += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                text_ += "\\\"";
                break;
            case '\\':
                text_ += "\\\\";
                break;
            case '\n':
                text_ += "\\n";
                break;
            case '\r':
                text_ += "\\r";
                break;
            case '\t':
                text_ += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    text_ += escaped;
                } else {
                    text_ += c;
                }
        }
    }
    text_ += '"';
    return *this;
}

json_writer& json_writer::integer(std::int64_t number) {
    separate();
    text_ += std::to_string(number);
    return *this;
}

json_writer& json_writer::value(double number) {
    separate();
    if (!std::isfinite(number)) {
        text_ += "null";
        return *this;
    }
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%.6g", number);
    text_ += formatted;
    // Keep it a floating-point number for readers that tell the two apart.
    if (text_.find_first_of(".eE", text_.size() - std::char_traits<char>::length(formatted)) ==
        std::string::npos) {
        text_ += ".0";
    }
    return *this;
}

json_writer& json_writer::value(bool flag) {
    separate();
    text_ += flag ? "true" : "false";
    return *this;
}

}  // namespace parla_media
