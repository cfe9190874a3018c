#pragma once

#include <boost/json/value.hpp>

#include <string_view>

#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/rest/json/composed_texts.hpp"
#include "internal/nuvik/rest/json/meta_string.hpp"

namespace nuvik {

/// A record member that holds no data and stands for a fixed text: it is always written as
/// `Literal` and, when read, must hold exactly that text. Messages use it for their "type".
template <class Literal>
class MetaparseStringJsonVerifier {
public:
    using literal = Literal;

    MetaparseStringJsonVerifier() = default;

    /// Checks a read value: anything but a string equal to the literal (a missing member reads
    /// as null) is the error "invalid field, expected string with value <literal>".
    MetaparseStringJsonVerifier(const boost::json::value& value, json::diagnostic_scope& scope) {
        if (!(*this == value)) {
            scope.add_error(concat_c_str<json::text::invalid_literal_prefix, Literal>);
        }
    }

    /// True exactly when `value` is a string equal to the literal, byte for byte. Records
    /// nothing and never throws, so it can pick a message by its "type" before it is read.
    bool operator==(const boost::json::value& value) const noexcept {
        return value.is_string() && std::string_view(value.get_string()) == c_str<Literal>::view();
    }

    static constexpr const char* text() noexcept { return c_str<Literal>::value; }
};

}  // namespace nuvik
