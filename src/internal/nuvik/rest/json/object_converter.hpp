#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/pfr/core.hpp>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/rest/json/converter_fwd.hpp"
#include "internal/nuvik/rest/json/field.hpp"
#include "internal/nuvik/rest/json/member_traits.hpp"
#include "internal/nuvik/rest/json/meta_string.hpp"
#include "internal/nuvik/rest/json/value_converter.hpp"

namespace nuvik {

namespace detail {

/// A member without a JSON key: a plain number or flag that the record carries for the library's
/// own use. It is never written and never read, so reading leaves it value-initialised. Only
/// scalars qualify, so that a string or record member that lost its `field` still fails to build.
template <class Member>
inline constexpr bool is_keyless_member_v = !is_field_v<Member> && std::is_arithmetic_v<Member>;

/// Every member is a field or keyless, and the fields are not all missing: a struct of plain
/// numbers is no record.
template <class Record, std::size_t... Index>
constexpr bool has_record_members(std::index_sequence<Index...>) {
    constexpr std::size_t fields =
        (std::size_t{0} + ... + (is_field_v<boost::pfr::tuple_element_t<Index, Record>> ? 1 : 0));
    constexpr std::size_t keyless =
        (std::size_t{0} + ... +
         (is_keyless_member_v<boost::pfr::tuple_element_t<Index, Record>> ? 1 : 0));
    return fields + keyless == sizeof...(Index) && (keyless == 0 || fields > 0);
}

/// A record: an aggregate whose members are `nuvik::field`s, with perhaps a few keyless scalars
/// among them. Its members are reached by index through structured-binding reflection, so nothing
/// about a record exists at run time.
template <class Record>
constexpr bool is_record() {
    if constexpr (std::is_class_v<Record> && std::is_aggregate_v<Record>) {
        return has_record_members<Record>(
            std::make_index_sequence<boost::pfr::tuple_size_v<Record>>());
    } else {
        return false;
    }
}

/// Applies `step` to member N of the record, then to member N-1, and so on down to member 0.
template <class Record, class Step, std::size_t N>
struct object_field_walker {
    template <class RecordRef>
    static void walk(RecordRef& record, const Step& step) {
        step(boost::pfr::get<N>(record));
        if constexpr (N > 0) {
            object_field_walker<Record, Step, N - 1>::walk(record, step);
        }
    }
};

/// Reads one member: opens the member's scope under `parent`, looks the key up exactly and
/// applies the member type's rule (a missing key reads as null). The scope joins `parent` when
/// it recorded anything.
template <class T>
T deserialize_single_type(const boost::json::object& object, const char* key,
                          json::diagnostic_scope& parent) {
    json::diagnostic_scope scope = json::diagnostic_scope::member(parent, key);
    const boost::json::value* value = object.if_contains(key);
    return value_converter<T>::deserialize(value != nullptr ? *value : missing_value(), scope);
}

/// Writes one member under `key`, unless its rule gives null.
template <class Policy, class T>
void serialize_single_type(boost::json::object& object, const char* key, const T& value) {
    boost::json::value written = value_converter<T>::template serialize<Policy>(value);
    if (!written.is_null()) {
        object.emplace(key, std::move(written));
    }
}

}  // namespace detail

/// Reads and writes a record member by member, from the last declared to the first: written
/// keys stand in the reverse of the declaration order, and so are diagnostics reported.
template <class Record>
struct object_converter {
    static_assert(detail::is_record<Record>(),
                  "a JSON record is an aggregate whose members are nuvik::field or keyless "
                  "scalars");

    static constexpr std::size_t member_count = boost::pfr::tuple_size_v<Record>;

    struct deserialize_fn {
        const boost::json::object& object;
        json::diagnostic_scope& scope;

        template <class Member>
        void operator()(Member& member) const {
            if constexpr (is_field_v<Member>) {
                using info = field_info<Member>;
                member = detail::deserialize_single_type<typename info::value_type>(
                    object, c_str<typename info::key>::value, scope);
            }
        }
    };

    template <class Policy>
    struct serialize_fn {
        boost::json::object& object;

        template <class Member>
        void operator()(const Member& member) const {
            if constexpr (is_field_v<Member>) {
                using info = field_info<Member>;
                detail::serialize_single_type<Policy, typename info::value_type>(
                    object, c_str<typename info::key>::value, field_value(member));
            }
        }
    };

    /// Reads the record from `object`; members the record does not name are ignored, and keyless
    /// members keep their default.
    static Record deserialize(const boost::json::object& object, json::diagnostic_scope& scope) {
        Record record{};
        if constexpr (member_count > 0) {
            detail::object_field_walker<Record, deserialize_fn, member_count - 1>::walk(
                record, deserialize_fn{object, scope});
        }
        return record;
    }

    /// Writes the record, keyless members left out; an object even when every member was.
    template <class Policy>
    static boost::json::object serialize(const Record& record) {
        boost::json::object object;
        object.reserve(member_count);
        if constexpr (member_count > 0) {
            detail::object_field_walker<Record, serialize_fn<Policy>, member_count - 1>::walk(
                record, serialize_fn<Policy>{object});
        }
        return object;
    }
};

}  // namespace nuvik
