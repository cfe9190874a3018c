/*
 * Appends JSON tokens to one string, with the flag needs_comma_ deciding where commas go. Values
 * and opening brackets first call separate(), which writes a comma if something precedes them at
 * the same level; openers and key() then clear the flag, while closers set it. Nesting is not
 * tracked: one flag is enough because a closed container counts as a preceding value in its
 * parent.
 */
#include "json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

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
    // Set even for an empty object, whose opener left the flag cleared.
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
    // Going through value() gives the name its comma and escaping. Clearing the flag afterwards
    // keeps a comma out between colon and value, as in "a":1,"b":2.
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
                // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is
                // signed and be escaped instead of copied.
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

namespace {

/// The characters of one number, written by `std::to_chars`, which ignores the locale.
template <class Number>
std::string_view number_text(char (&buffer)[32], Number number) {
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer));
}

}  // namespace

json_writer& json_writer::integer(std::int64_t number) {
    separate();
    char buffer[32];
    text_ += number_text(buffer, number);
    return *this;
}

json_writer& json_writer::integer(std::uint64_t number) {
    separate();
    char buffer[32];
    text_ += number_text(buffer, number);
    return *this;
}

json_writer& json_writer::value(double number) {
    separate();
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(number)) {
        text_ += "null";
        return *this;
    }
    char buffer[32];
    const std::string_view formatted = number_text(buffer, number);
    text_ += formatted;
    // Keep it a floating-point number for readers that tell the two apart.
    if (formatted.find_first_of(".eE") == std::string_view::npos) {
        // 3.0 is formatted as 3 and gets the suffix, while 1e+20 already has an exponent and
        // stays.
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
