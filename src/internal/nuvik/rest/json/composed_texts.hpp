#pragma once

#include "internal/nuvik/rest/json/meta_string.hpp"

// Diagnostic and exception texts that end with the name of an enumeration or a literal. Each is
// formed at compile time, so a diagnostic still stores only a pointer to a static text.

namespace nuvik::json::text {

using null_enum_prefix = BOOST_METAPARSE_STRING("null field, expected string for enum ");
using wrong_enum_prefix = BOOST_METAPARSE_STRING("wrong field type, expected string for enum ");
using enum_value_prefix = BOOST_METAPARSE_STRING("wrong value for enum ");
using invalid_literal_prefix = BOOST_METAPARSE_STRING("invalid field, expected string with value ");
using unwritable_enum_prefix =
    BOOST_METAPARSE_STRING("Attempting serializing invalid value of enum ");

}  // namespace nuvik::json::text
