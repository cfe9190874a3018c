#pragma once

#include <boost/json/serializer.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/rest/json/converter_fwd.hpp"
#include "internal/nuvik/rest/json/enum_string_map.hpp"
#include "internal/nuvik/rest/json/field.hpp"
#include "internal/nuvik/rest/json/member_traits.hpp"
#include "internal/nuvik/rest/json/meta_string.hpp"
#include "internal/nuvik/rest/json/object_converter.hpp"
#include "internal/nuvik/rest/json/serializer_policy.hpp"
#include "internal/nuvik/rest/json/value_converter.hpp"

namespace nuvik {

/// Compact JSON text, appended piece by piece. Scalars and strings go through Boost.JSON's own
/// serializer, so every number and escape reads exactly as serializing a `boost::json::value`
/// would write it.
class json_text {
public:
    void append(char c) { text_ += c; }
    void append_literal(std::string_view text) { text_.append(text.data(), text.size()); }
    /// Quoted and escaped.
    void append_string(std::string_view text);
    void append_double(double value);
    void append_integer(std::int64_t value);
    void append_unsigned(std::uint64_t value);
    /// Any value, as `boost::json::serialize` writes it.
    void append_value(const boost::json::value& value);

    std::size_t size() const noexcept { return text_.size(); }
    /// Drops what was appended after the first `size` characters.
    void truncate(std::size_t size) { text_.resize(size); }
    std::string take() && { return std::move(text_); }

private:
    void drain();

    std::string text_;
    boost::json::serializer serializer_;
};

/// Writes one value of any member type as text, to the same rules as
/// `value_converter<T>::serialize` followed by `boost::json::serialize`, without building the
/// value in between: a large body (a spatial batch placing every participant) would otherwise
/// cost an allocation for every key and nested object. Member types without a rule of their own
/// here (policy conversions, pass-through values) are converted to a value and then written.
template <class T>
struct text_writer {
    /// Appends `value`; returns false, with nothing appended, where the value's rule gives null
    /// (an absent optional, an empty vector or map), which leaves a record's member out.
    template <class Policy>
    static bool write(const T& value, json_text& out);
};

namespace detail {

/// Appends `key` and its value to an object being written, or nothing when the value's rule
/// gives null; the first member written clears `first`.
template <class Policy, class T>
void write_member(json_text& out, bool& first, std::string_view key, const T& value) {
    const std::size_t start = out.size();
    if (!first) {
        out.append(',');
    }
    out.append_string(key);
    out.append(':');
    if (text_writer<T>::template write<Policy>(value, out)) {
        first = false;
    } else {
        out.truncate(start);
    }
}

/// Appends an array element or a map entry's value: written whatever its rule gives, null
/// included.
template <class Policy, class T>
void write_element(json_text& out, const T& value) {
    if (!text_writer<T>::template write<Policy>(value, out)) {
        out.append_literal("null");
    }
}

template <class Policy>
struct write_member_fn {
    json_text& out;
    bool& first;

    template <class Member>
    void operator()(const Member& member) const {
        if constexpr (is_field_v<Member>) {
            using info = field_info<Member>;
            write_member<Policy>(out, first, c_str<typename info::key>::value, field_value(member));
        }
    }
};

}  // namespace detail

template <class T>
template <class Policy>
bool text_writer<T>::write(const T& value, json_text& out) {
    if constexpr (detail::has_custom_serialize_v<Policy, T> || detail::is_moveable_helper_v<T>) {
        const boost::json::value converted = value_converter<T>::template serialize<Policy>(value);
        if (converted.is_null()) {
            return false;
        }
        out.append_value(converted);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.append_literal(value ? "true" : "false");
    } else if constexpr (detail::is_integer_v<T> && std::is_signed_v<T>) {
        out.append_integer(static_cast<std::int64_t>(value));
    } else if constexpr (detail::is_integer_v<T>) {
        out.append_unsigned(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, double>) {
        if (!std::isfinite(value)) {
            throw_json_exception(json::text::unwritable_floating);
        }
        out.append_double(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out.append_string(value);
    } else if constexpr (std::is_enum_v<T>) {
        const char* text = EnumHelper<T>::to_string(value);
        if (text == nullptr) {
            throw_json_exception(EnumHelper<T>::unwritable_text);
        }
        out.append_string(text);
    } else if constexpr (detail::is_literal_v<T>) {
        out.append_string(T::text());
    } else if constexpr (detail::is_secret_v<T>) {
        static_assert(detail::always_false_v<T>,
                      "a secret is written only under a serializer policy that converts it "
                      "(secret_serializer.hpp)");
        return false;
    } else if constexpr (detail::is_optional_v<T>) {
        return value.has_value() &&
               text_writer<typename T::value_type>::template write<Policy>(*value, out);
    } else if constexpr (detail::is_vector_v<T>) {
        if (value.empty()) {
            return false;
        }
        out.append('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out.append(',');
            }
            first = false;
            detail::write_element<Policy>(out, element);
        }
        out.append(']');
    } else if constexpr (detail::is_string_map_v<T>) {
        if (value.empty()) {
            return false;
        }
        out.append('{');
        bool first = true;
        for (const auto& [key, entry] : value) {
            if (!first) {
                out.append(',');
            }
            first = false;
            out.append_string(key);
            out.append(':');
            detail::write_element<Policy>(out, entry);
        }
        out.append('}');
    } else {
        static_assert(detail::is_record<T>(), "not a JSON member type");
        out.append('{');
        constexpr std::size_t member_count = object_converter<T>::member_count;
        if constexpr (member_count > 0) {
            bool first = true;
            detail::object_field_walker<T, detail::write_member_fn<Policy>, member_count - 1>::walk(
                value, detail::write_member_fn<Policy>{out, first});
        }
        out.append('}');
    }
    return true;
}

/// The compact JSON text of `record` under `Policy`: the text `boost::json::serialize` gives for
/// `value_converter<Record>::serialize<Policy>(record)`, throwing the same
/// `zarvo::parla::json_exception` where that throws.
template <class Policy = noop_custom_serializer, class Record>
std::string write_json_text(const Record& record) {
    json_text out;
    if (!text_writer<Record>::template write<Policy>(record, out)) {
        out.append_literal("null");
    }
    return std::move(out).take();
}

}  // namespace nuvik
