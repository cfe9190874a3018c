#pragma once

#include <string>

/// Base64 of RFC 4648: the standard alphabet (section 4) and the URL-safe one of JSON Web
/// Tokens (section 5). Pure functions on the caller's thread.
namespace nuvik::base64 {

/// The bytes of a standard Base64 text. Reading stops, without an error, at the first "=" or
/// the first character outside the alphabet; a last group of two or three characters gives one
/// or two bytes, a single character gives nothing.
std::string decode(const std::string& text);

/// Like `decode`, over the URL-safe alphabet ("-" and "_" for 62 and 63); padding is optional.
std::string decode_url(const std::string& text);

/// Standard Base64 with "=" padding to a multiple of four characters.
std::string encode(const std::string& bytes);

}  // namespace nuvik::base64
