#include "internal/nuvik/components/io/device_info.hpp"

namespace nuvik {

namespace {

void append_two_digits(std::string& text, std::uint64_t value) {
    if (value < 10) {
        text += '0';
    }
    text += std::to_string(value);
}

}  // namespace

void device_info::set_utc_offset(seconds offset) {
    utc_offset = offset;
    const std::int64_t count = offset.count();
    // The magnitude in unsigned arithmetic, so that even the most negative count has one.
    const std::uint64_t magnitude =
        count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    const std::uint64_t hours = magnitude / 3600;
    std::string text = count < 0 ? "UTC-" : "UTC+";
    append_two_digits(text, hours);
    text += ':';
    append_two_digits(text, magnitude / 60 - hours * 60);
    utc_offset_text = std::move(text);
}

}  // namespace nuvik
