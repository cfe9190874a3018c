/*
 * Encodes arbitrary bytes into one path segment and decodes such a segment again. Encoding cannot
 * fail, while decoding gives up at the first malformed escape.
 */
#include "internal/nuvik/common/path_segment.hpp"

namespace nuvik {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
    // ASCII only, whatever the process's locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void append_escaped(std::string& target, unsigned char c) {
    target += '%';
    // The high four bits come first: "/" is 0x2F and becomes "%2F".
    target += hex_digits[c >> 4];
    target += hex_digits[c & 0x0F];
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

void append_path_segment(std::string& target, std::string_view text) {
    // Dots are unreserved, so the loop below would leave these two texts as they are; ".." becomes
    // "%2E%2E" here.
    if (text == "." || text == "..") {
        for (const char c : text) {
            append_escaped(target, static_cast<unsigned char>(c));
        }
        return;
    }
    for (const char c : text) {
        // Plain char may be signed; without the cast, a byte above 0x7F could give a negative
        // index into the digit table.
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            target += c;
        } else {
            append_escaped(target, byte);
        }
    }
}

std::optional<std::string> decode_path_segment(std::string_view segment) {
    std::string text;
    text.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            text += segment[i];
            continue;
        }
        // The "%" and both digits must still be there, so "%4" at the end fails before anything
        // past the segment is read.
        if (segment.size() - i < 3) {
            return std::nullopt;
        }
        const int high = hex_value(segment[i + 1]);
        const int low = hex_value(segment[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        text += static_cast<char>((high << 4) | low);
        // Skips the two digits, and the loop's own increment skips the "%".
        i += 2;
    }
    return text;
}

}  // namespace nuvik
