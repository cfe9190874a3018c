/*
 * Sorts member types at compile time so that `text_writer` can pick one writing rule per type, and
 * supplies the null that reading substitutes for an absent key. The container and wrapper traits
 * match exact types: a `field` around a vector is not a vector, so callers pass the field's
 * `value_type`.
 */
#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/common/secret.hpp"
#include "internal/nuvik/rest/json/literal.hpp"
#include "internal/nuvik/rest/json/moveable_helper.hpp"

// Which rule of the converters a member type follows.

namespace nuvik::detail {

// Depends on `T`, so a `static_assert` on it fires only when its branch is instantiated.
template <class T>
inline constexpr bool always_false_v = false;

// The standard trait counts bool as integral; excluding it keeps flags apart from numbers.
template <class T>
inline constexpr bool is_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector_v = false;
template <class T, class Allocator>
inline constexpr bool is_vector_v<std::vector<T, Allocator>> = true;

template <class T>
inline constexpr bool is_string_map_v = false;
// Hash, equality and allocator may vary, but a map keyed by int stays false.
template <class T, class Hash, class Equal, class Allocator>
inline constexpr bool is_string_map_v<std::unordered_map<std::string, T, Hash, Equal, Allocator>> =
    true;

template <class T>
inline constexpr bool is_literal_v = false;
template <class Literal>
inline constexpr bool is_literal_v<MetaparseStringJsonVerifier<Literal>> = true;

template <class T>
inline constexpr bool is_secret_v = false;
template <class T>
inline constexpr bool is_secret_v<secret<T>> = true;

template <class T>
inline constexpr bool is_moveable_helper_v = false;
template <>
inline constexpr bool is_moveable_helper_v<moveable_helper<boost::json::value>> = true;

/// The value a missing member reads as.
inline const boost::json::value& missing_value() noexcept {
    // Static, so the returned reference outlives the call.
    static const boost::json::value null;
    return null;
}

}  // namespace nuvik::detail
