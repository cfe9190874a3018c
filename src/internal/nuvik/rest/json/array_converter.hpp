#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <vector>

#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/rest/json/converter_fwd.hpp"
#include "internal/nuvik/rest/json/value_converter.hpp"

namespace nuvik {

template <class T, class Allocator>
struct array_converter<std::vector<T, Allocator>> {
    using vector_type = std::vector<T, Allocator>;

    /// Reads every element in array order under its own index scope; an element that only
    /// warned (a null one included) is kept with the value its rule gave.
    static vector_type deserialize(const boost::json::array& array, json::diagnostic_scope& scope) {
        vector_type out;
        out.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            json::diagnostic_scope element = json::diagnostic_scope::element(scope, i);
            out.push_back(value_converter<T>::deserialize(array[i], element));
        }
        return out;
    }

    /// Null for an empty vector (the member is left out); otherwise every element, in order.
    template <class Policy>
    static boost::json::value serialize(const vector_type& vector) {
        if (vector.empty()) {
            return boost::json::value();
        }
        boost::json::array array;
        array.reserve(vector.size());
        for (const auto& element : vector) {
            array.push_back(value_converter<T>::template serialize<Policy>(element));
        }
        return boost::json::value(std::move(array));
    }
};

}  // namespace nuvik
