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

template <class Record, std::size_t... Index>
constexpr bool all_members_are_fields(std::index_sequence<Index...>) {
    return (is_field_v<boost::pfr::tuple_element_t<Index, Record>> && ...);
}

/// A record: an aggregate whose members are all `nuvik::field`s. Its members are reached by
/// index through structured-binding reflection, so nothing about a record exists at run time.
template <class Record>
constexpr bool is_record() {
    if constexpr (std::is_class_v<Record> && std::is_aggregate_v<Record>) {
        return all_members_are_fields<Record>(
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
                  "a JSON record is an aggregate whose members are all nuvik::field");

    static constexpr std::size_t member_count = boost::pfr::tuple_size_v<Record>;

    struct deserialize_fn {
        const boost::json::object& object;
        json::diagnostic_scope& scope;

        template <class Field>
        void operator()(Field& member) const {
            using info = field_info<Field>;
            member = detail::deserialize_single_type<typename info::value_type>(
                object, c_str<typename info::key>::value, scope);
        }
    };

    template <class Policy>
    struct serialize_fn {
        boost::json::object& object;

        template <class Field>
        void operator()(const Field& member) const {
            using info = field_info<Field>;
            detail::serialize_single_type<Policy, typename info::value_type>(
                object, c_str<typename info::key>::value, field_value(member));
        }
    };

    /// Reads the record from `object`; members the record does not name are ignored.
    static Record deserialize(const boost::json::object& object, json::diagnostic_scope& scope) {
        Record record{};
        if constexpr (member_count > 0) {
            detail::object_field_walker<Record, deserialize_fn, member_count - 1>::walk(
                record, deserialize_fn{object, scope});
        }
        return record;
    }

    /// Writes the record; an object even when every member was left out.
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
