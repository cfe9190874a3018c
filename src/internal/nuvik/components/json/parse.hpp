#pragma once

#include <boost/json/value.hpp>

#include <string>

namespace nuvik {

/// Parses a whole JSON text with the parser's default limits (nesting depth 32, no comments, no
/// trailing commas, valid UTF-8 only). The result may be of any kind; callers check for an
/// object. Every parser failure becomes `zarvo::parla::json_exception` with the context
/// "JSON parse failed" and the parser's description as message; nothing is logged.
boost::json::value json_parse(const std::string& text);

}  // namespace nuvik
