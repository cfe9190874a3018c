#pragma once

// The converters call each other for nested members; include
// "internal/nuvik/rest/json/converters.hpp" to use them.

namespace nuvik {

template <class T>
struct value_converter;

template <class Record>
struct object_converter;

template <class Vector>
struct array_converter;

template <class Map>
struct map_converter;

}  // namespace nuvik
