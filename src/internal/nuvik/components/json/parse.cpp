#include "internal/nuvik/components/json/parse.hpp"

#include <boost/json/parse.hpp>
#include <boost/system/error_code.hpp>

#include <exception>

#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

[[noreturn]] void throw_parse_failed(std::string description) {
    throw zarvo::parla::json_exception(std::move(description), "JSON parse failed");
}

}  // namespace

boost::json::value json_parse(const std::string& text) {
    // The parser's own description ("syntax error", "too deep", ...) without the source location
    // that Boost's exception text appends.
    boost::system::error_code error;
    boost::json::value value;
    try {
        value = boost::json::parse(text, error);
    } catch (const std::exception& e) {
        throw_parse_failed(e.what());
    }
    if (error) {
        throw_parse_failed(error.message());
    }
    return value;
}

}  // namespace nuvik
