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

void json_text::append_string(std::string_view text) {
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
