#pragma once

#include <boost/json/value.hpp>

#include <type_traits>
#include <utility>

namespace nuvik {

/// The writing policy of every request body that carries no secret. A policy may give its own
/// conversion for a member type with a static `boost::json::value serialize(const T&)`; the
/// writers use it, at any depth, before their own rule. This one gives none, so a record with a
/// `nuvik::secret` member does not compile under it.
struct noop_custom_serializer {};

namespace detail {

template <class Policy, class T, class = void>
struct has_custom_serialize : std::false_type {};

template <class Policy, class T>
struct has_custom_serialize<Policy, T,
                            std::void_t<decltype(Policy::serialize(std::declval<const T&>()))>>
    : std::is_same<decltype(Policy::serialize(std::declval<const T&>())), boost::json::value> {};

template <class Policy, class T>
inline constexpr bool has_custom_serialize_v = has_custom_serialize<Policy, T>::value;

}  // namespace detail

}  // namespace nuvik
