#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <unordered_map>

#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/rest/json/converter_fwd.hpp"
#include "internal/nuvik/rest/json/value_converter.hpp"

namespace nuvik {

template <class T, class Hash, class Equal, class Allocator>
struct map_converter<std::unordered_map<std::string, T, Hash, Equal, Allocator>> {
    using map_type = std::unordered_map<std::string, T, Hash, Equal, Allocator>;

    /// Every member of the object becomes an entry, its value read under a scope named by the
    /// member's key.
    static map_type deserialize(const boost::json::object& object, json::diagnostic_scope& scope) {
        map_type out;
        out.reserve(object.size());
        for (const boost::json::key_value_pair& member : object) {
            json::diagnostic_scope entry =
                json::diagnostic_scope::member(scope, member.key_c_str());
            out.emplace(std::string(member.key().data(), member.key().size()),
                        value_converter<T>::deserialize(member.value(), entry));
        }
        return out;
    }

    /// Null for an empty map (the member is left out); otherwise one member per entry in the
    /// map's iteration order, each written whatever its value.
    template <class Policy>
    static boost::json::value serialize(const map_type& map) {
        if (map.empty()) {
            return boost::json::value();
        }
        boost::json::object object;
        object.reserve(map.size());
        for (const auto& [key, value] : map) {
            object.emplace(key, value_converter<T>::template serialize<Policy>(value));
        }
        return boost::json::value(std::move(object));
    }
};

}  // namespace nuvik
