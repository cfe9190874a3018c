#include "internal/nuvik/rest/json/text_writer.hpp"

namespace nuvik {

void json_text::drain() {
    // Large enough for any number, so that a scalar takes one read.
    char chunk[64];
    while (!serializer_.done()) {
        const boost::json::string_view piece = serializer_.read(chunk, sizeof chunk);
        text_.append(piece.data(), piece.size());
    }
}

namespace {

/// The characters the serializer escapes: the quote, the backslash and the control characters.
bool needs_escape(std::string_view text) {
    for (const char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            return true;
        }
    }
    return false;
}

}  // namespace

void json_text::append_string(std::string_view text) {
    // Keys and ids rarely hold anything to escape; those go in as they are.
    if (!needs_escape(text)) {
        text_ += '"';
        text_.append(text.data(), text.size());
        text_ += '"';
        return;
    }
    serializer_.reset(boost::json::string_view(text.data(), text.size()));
    drain();
}

void json_text::append_double(double value) {
    append_value(boost::json::value(value));
}

void json_text::append_integer(std::int64_t value) {
    append_value(boost::json::value(value));
}

void json_text::append_unsigned(std::uint64_t value) {
    append_value(boost::json::value(value));
}

void json_text::append_value(const boost::json::value& value) {
    serializer_.reset(&value);
    drain();
}

}  // namespace nuvik
