#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace parla_media {

/// Writes compact JSON text. The caller nests `begin_*`/`end_*` correctly and names every member
/// of an object with `key` before its value. Numbers do not depend on the process's locale:
/// a double is written in the shortest form that reads back to the same value.
class json_writer {
public:
    json_writer& begin_object();
    json_writer& end_object();
    json_writer& begin_array();
    json_writer& end_array();
    json_writer& key(std::string_view name);

    json_writer& value(std::string_view text);
    json_writer& value(const char* text) { return value(std::string_view(text)); }
    json_writer& value(double number);
    json_writer& value(bool flag);
    template <
        class Integer,
        std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>, int> = 0>
    json_writer& value(Integer number) {
        // Each by its own type: a large unsigned count must not come out negative.
        if constexpr (std::is_signed_v<Integer>) {
            return integer(static_cast<std::int64_t>(number));
        } else {
            return integer(static_cast<std::uint64_t>(number));
        }
    }

    /// `key(name)` then `value(v)`.
    template <class T>
    json_writer& member(std::string_view name, const T& v) {
        return key(name).value(v);
    }

    const std::string& text() const noexcept { return text_; }
    std::string take() noexcept { return std::move(text_); }

private:
    void separate();
    json_writer& integer(std::int64_t number);
    json_writer& integer(std::uint64_t number);

    std::string text_;
    bool needs_comma_ = false;
};

}  // namespace parla_media
