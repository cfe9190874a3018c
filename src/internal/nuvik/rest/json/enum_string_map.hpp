#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/rest/json/composed_texts.hpp"
#include "internal/nuvik/rest/json/meta_string.hpp"

namespace nuvik {

template <class Enum>
struct EnumStringRow {
    const char* text;
    Enum value;
};

/// The one text table of an enumeration carried in JSON, the only source of its wire texts.
/// Each enumeration specialises it with
///
///     using name = BOOST_METAPARSE_STRING("DiagnosticName");
///     static constexpr EnumStringRow<Enum> map[] = {{"text", Enum::value}, ...};
///
/// Rows are compared in table order; texts and values are unique within a table. An
/// enumeration without a specialisation cannot be read or written.
template <class Enum>
struct EnumStringMap;

template <class Enum, class = void>
inline constexpr bool has_enum_string_map_v = false;

template <class Enum>
inline constexpr bool has_enum_string_map_v<Enum, std::void_t<decltype(EnumStringMap<Enum>::map)>> =
    true;

/// Lookups on the table of `Enum`.
template <class Enum>
struct EnumHelper {
    static_assert(std::is_enum_v<Enum>);
    static_assert(has_enum_string_map_v<Enum>, "this enumeration has no EnumStringMap");

    using table = EnumStringMap<Enum>;
    using name = typename table::name;

    static constexpr const char* diagnostic_name = c_str<name>::value;
    static constexpr const char* null_text = concat_c_str<json::text::null_enum_prefix, name>;
    static constexpr const char* wrong_type_text =
        concat_c_str<json::text::wrong_enum_prefix, name>;
    static constexpr const char* wrong_value_text =
        concat_c_str<json::text::enum_value_prefix, name>;
    static constexpr const char* unwritable_text =
        concat_c_str<json::text::unwritable_enum_prefix, name>;

    /// The value of the first row whose text equals `text` exactly (all bytes, case-sensitive).
    /// Without one, records "wrong value for enum <name>" and returns the enumerator of value 0.
    static Enum from_string(std::string_view text, json::diagnostic_scope& scope) {
        for (const EnumStringRow<Enum>& row : table::map) {
            if (text == row.text) {
                return row.value;
            }
        }
        scope.add_error(wrong_value_text);
        return Enum{};
    }

    /// The text of `value`, or null when no row has that value.
    static const char* to_string(Enum value) noexcept {
        for (const EnumStringRow<Enum>& row : table::map) {
            if (row.value == value) {
                return row.text;
            }
        }
        return nullptr;
    }

    /// Every value, in table order.
    static std::vector<Enum> values() {
        std::vector<Enum> out;
        out.reserve(std::size(table::map));
        for (const EnumStringRow<Enum>& row : table::map) {
            out.push_back(row.value);
        }
        return out;
    }
};

}  // namespace nuvik
