#pragma once

#include <boost/metaparse/string.hpp>

#include <cstddef>
#include <string_view>

// Compile-time strings name the JSON keys and literals of the message records and form the
// diagnostic texts that mention an enumeration or a literal. Keys are written with
// BOOST_METAPARSE_STRING("key"); the build sets BOOST_METAPARSE_LIMIT_STRING_SIZE once for
// every target, since texts formed here are longer than the default limit.

namespace nuvik {

/// The characters of a compile-time string as a static, NUL-terminated array.
template <class String>
struct c_str;

template <char... Chars>
struct c_str<boost::metaparse::string<Chars...>> {
    static constexpr char value[] = {Chars..., '\0'};
    static constexpr std::size_t size = sizeof...(Chars);
    static constexpr std::string_view view() noexcept { return {value, size}; }
};

/// The concatenation of compile-time strings, as a compile-time string (`::type`).
template <class... Strings>
struct Concat;

template <char... Chars>
struct Concat<boost::metaparse::string<Chars...>> {
    using type = boost::metaparse::string<Chars...>;
};

template <char... First, char... Second, class... Rest>
struct Concat<boost::metaparse::string<First...>, boost::metaparse::string<Second...>, Rest...>
    : Concat<boost::metaparse::string<First..., Second...>, Rest...> {};

/// The static text of the concatenation.
template <class... Strings>
inline constexpr const char* concat_c_str = c_str<typename Concat<Strings...>::type>::value;

}  // namespace nuvik
