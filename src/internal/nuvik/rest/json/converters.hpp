#pragma once

// The JSON converter framework: include this header to read or write message records.
//
//   Record r = nuvik::value_converter<Record>::deserialize(nuvik::json_parse(text));
//   boost::json::value body =
//       nuvik::value_converter<Record>::serialize<nuvik::noop_custom_serializer>(r);

#include "internal/nuvik/common/secret.hpp"
#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/components/json/parse.hpp"
#include "internal/nuvik/rest/json/array_converter.hpp"
#include "internal/nuvik/rest/json/enum_string_map.hpp"
#include "internal/nuvik/rest/json/field.hpp"
#include "internal/nuvik/rest/json/literal.hpp"
#include "internal/nuvik/rest/json/map_converter.hpp"
#include "internal/nuvik/rest/json/moveable_helper.hpp"
#include "internal/nuvik/rest/json/object_converter.hpp"
#include "internal/nuvik/rest/json/serializer_policy.hpp"
#include "internal/nuvik/rest/json/value_converter.hpp"
