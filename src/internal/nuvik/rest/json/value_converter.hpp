#pragma once

#include <boost/json/value.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/rest/json/converter_fwd.hpp"
#include "internal/nuvik/rest/json/enum_string_map.hpp"
#include "internal/nuvik/rest/json/member_traits.hpp"
#include "internal/nuvik/rest/json/scalar_rules.hpp"
#include "internal/nuvik/rest/json/serializer_policy.hpp"

namespace nuvik {

/// Reads and writes one value of any member type: records, strings, numbers, booleans,
/// enumerations, literals, secrets, optionals, vectors, string-keyed maps and pass-through JSON.
template <class T>
struct value_converter {
    /// Reads a whole message under its own root scope. Every diagnostic is logged; the first
    /// error is thrown as `zarvo::parla::json_exception` {text, path}. Warnings alone never fail.
    static T deserialize(const boost::json::value& value) {
        json::verifying_diagnostic_scope root;
        T result = deserialize(value, root);
        if (!root.empty()) {
            root.handle_messages();
        }
        return result;
    }

    /// Reads a value nested in a message (a missing member is passed as null), recording
    /// diagnostics in `scope`. Never throws for bad data.
    static T deserialize(const boost::json::value& value, json::diagnostic_scope& scope);

    /// Writes a value. Null means "leave the member out": an absent optional, an empty vector or
    /// map. Throws `zarvo::parla::json_exception` only for an enumeration value without text and
    /// for a double that is NaN or infinite.
    template <class Policy>
    static boost::json::value serialize(const T& value);
};

template <class T>
T value_converter<T>::deserialize(const boost::json::value& value, json::diagnostic_scope& scope) {
    if constexpr (std::is_same_v<T, bool>) {
        return json::read_bool(value, scope);
    } else if constexpr (detail::is_integer_v<T>) {
        static_assert(sizeof(T) == 4 || sizeof(T) == 8, "integer members are 32 or 64 bits");
        if constexpr (sizeof(T) == 4) {
            static_assert(std::is_signed_v<T>, "32-bit integer members are signed");
            return json::read_int(value, scope);
        } else if constexpr (std::is_signed_v<T>) {
            return static_cast<T>(json::read_long_long(value, scope));
        } else {
            return static_cast<T>(json::read_unsigned_long_long(value, scope));
        }
    } else if constexpr (std::is_same_v<T, double>) {
        return json::read_double(value, scope);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return json::read_string(value, scope);
    } else if constexpr (std::is_enum_v<T>) {
        using helper = EnumHelper<T>;
        if (const boost::json::string* text = value.if_string()) {
            return helper::from_string(std::string_view(text->data(), text->size()), scope);
        }
        scope.add_error(value.is_null() ? helper::null_text : helper::wrong_type_text);
        return T{};
    } else if constexpr (detail::is_secret_v<T>) {
        // Read by the rule of the held type, straight into the secret.
        return T(value_converter<typename T::held_type>::deserialize(value, scope));
    } else if constexpr (detail::is_literal_v<T>) {
        return T(value, scope);
    } else if constexpr (detail::is_moveable_helper_v<T>) {
        return T(value);
    } else if constexpr (detail::is_optional_v<T>) {
        if (value.is_null()) {
            return T();
        }
        return T(value_converter<typename T::value_type>::deserialize(value, scope));
    } else if constexpr (detail::is_vector_v<T>) {
        if (const boost::json::array* array = value.if_array()) {
            return array_converter<T>::deserialize(*array, scope);
        }
        if (!value.is_null()) {
            scope.add_error(json::text::wrong_array);
        }
        return T();
    } else if constexpr (detail::is_string_map_v<T>) {
        if (const boost::json::object* object = value.if_object()) {
            return map_converter<T>::deserialize(*object, scope);
        }
        if (!value.is_null()) {
            scope.add_error(json::text::wrong_object);
        }
        return T();
    } else {
        static_assert(std::is_class_v<T>, "not a JSON member type");
        if (const boost::json::object* object = value.if_object()) {
            return object_converter<T>::deserialize(*object, scope);
        }
        if (value.is_null()) {
            scope.add_warning(json::text::null_object);
        } else {
            scope.add_error(json::text::wrong_object);
        }
        return T{};
    }
}

template <class T>
template <class Policy>
boost::json::value value_converter<T>::serialize(const T& value) {
    if constexpr (detail::has_custom_serialize_v<Policy, T>) {
        return Policy::serialize(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return boost::json::value(value);
    } else if constexpr (detail::is_integer_v<T> && std::is_signed_v<T>) {
        return boost::json::value(static_cast<std::int64_t>(value));
    } else if constexpr (detail::is_integer_v<T>) {
        return boost::json::value(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, double>) {
        // Written as they are, NaN and the infinities become tokens no JSON reader accepts.
        if (!std::isfinite(value)) {
            throw_json_exception(json::text::unwritable_floating);
        }
        return boost::json::value(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return boost::json::value(boost::json::string_view(value.data(), value.size()));
    } else if constexpr (std::is_enum_v<T>) {
        const char* text = EnumHelper<T>::to_string(value);
        if (text == nullptr) {
            throw_json_exception(EnumHelper<T>::unwritable_text);
        }
        return boost::json::value(boost::json::string_view(text));
    } else if constexpr (detail::is_literal_v<T>) {
        return boost::json::value(boost::json::string_view(T::text()));
    } else if constexpr (detail::is_secret_v<T>) {
        static_assert(detail::always_false_v<T>,
                      "a secret is written only under a serializer policy that converts it "
                      "(secret_serializer.hpp)");
        return boost::json::value();
    } else if constexpr (detail::is_moveable_helper_v<T>) {
        return value.take();
    } else if constexpr (detail::is_optional_v<T>) {
        if (!value.has_value()) {
            return boost::json::value();
        }
        return value_converter<typename T::value_type>::template serialize<Policy>(*value);
    } else if constexpr (detail::is_vector_v<T>) {
        return array_converter<T>::template serialize<Policy>(value);
    } else if constexpr (detail::is_string_map_v<T>) {
        return map_converter<T>::template serialize<Policy>(value);
    } else {
        static_assert(std::is_class_v<T>, "not a JSON member type");
        return boost::json::value(object_converter<T>::template serialize<Policy>(value));
    }
}

}  // namespace nuvik
