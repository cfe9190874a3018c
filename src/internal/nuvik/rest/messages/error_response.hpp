#pragma once

#include <string>

#include "internal/nuvik/rest/json/converters.hpp"

namespace nuvik {

/// The body of the service's error replies; read only. A body without the literal "type" is
/// unreadable (handle_response.hpp says what that gives).
struct ErrorResponse {
    field<MetaparseStringJsonVerifier<BOOST_METAPARSE_STRING("ErrorResponse")>,
          BOOST_METAPARSE_STRING("type")>
        type;
    field<int, BOOST_METAPARSE_STRING("error_code")> error_code;
    field<std::string, BOOST_METAPARSE_STRING("error_reason")> error_reason;
    field<std::string, BOOST_METAPARSE_STRING("error_description")> error_description;
};

}  // namespace nuvik
