#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>

#include "internal/nuvik/components/json/diagnostics.hpp"

// Reading rules of the scalar member types. A missing member reads as null. Each rule returns
// the stated value and records at most one diagnostic; none throws for bad data.

namespace nuvik::json {

inline bool read_bool(const boost::json::value& value, diagnostic_scope& scope) {
    if (const bool* flag = value.if_bool()) {
        return *flag;
    }
    scope.add_message(value.is_null() ? diagnostic_level::warning : diagnostic_level::error,
                      value.is_null() ? text::null_boolean : text::wrong_boolean);
    return false;
}

/// Any JSON integer, signed or unsigned, as its 64 bits; a floating point number is of the
/// wrong kind.
inline std::uint64_t read_integer_bits(const boost::json::value& value, diagnostic_scope& scope) {
    if (const std::int64_t* number = value.if_int64()) {
        return static_cast<std::uint64_t>(*number);
    }
    if (const std::uint64_t* number = value.if_uint64()) {
        return *number;
    }
    scope.add_message(value.is_null() ? diagnostic_level::warning : diagnostic_level::error,
                      value.is_null() ? text::null_integer : text::wrong_integer);
    return 0;
}

/// The low 32 bits of a JSON integer, as a signed value.
inline int read_int(const boost::json::value& value, diagnostic_scope& scope) {
    return static_cast<int>(static_cast<std::uint32_t>(read_integer_bits(value, scope)));
}

inline long long read_long_long(const boost::json::value& value, diagnostic_scope& scope) {
    return static_cast<long long>(read_integer_bits(value, scope));
}

inline unsigned long long read_unsigned_long_long(const boost::json::value& value,
                                                  diagnostic_scope& scope) {
    return read_integer_bits(value, scope);
}

/// A floating point number; an integer is converted with a warning.
inline double read_double(const boost::json::value& value, diagnostic_scope& scope) {
    if (const double* number = value.if_double()) {
        return *number;
    }
    if (const std::int64_t* number = value.if_int64()) {
        scope.add_warning(text::wrong_floating);
        return static_cast<double>(*number);
    }
    if (const std::uint64_t* number = value.if_uint64()) {
        scope.add_warning(text::wrong_floating);
        return static_cast<double>(*number);
    }
    scope.add_message(value.is_null() ? diagnostic_level::warning : diagnostic_level::error,
                      value.is_null() ? text::null_floating : text::wrong_floating);
    return 0.0;
}

inline std::string read_string(const boost::json::value& value, diagnostic_scope& scope) {
    if (const boost::json::string* string = value.if_string()) {
        return std::string(string->data(), string->size());
    }
    scope.add_message(value.is_null() ? diagnostic_level::warning : diagnostic_level::error,
                      value.is_null() ? text::null_string : text::wrong_string);
    return std::string();
}

}  // namespace nuvik::json
