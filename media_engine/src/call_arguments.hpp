/*
 * Renders the arguments of an engine call as one string for the call log. list() passes each
 * argument to text(), where overload resolution picks the form for its type, and joins the results
 * with commas. Devices and cameras shrink to their unique ids, and vectors of anything but strings
 * to an element count.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "zarvo/parla/camera_device.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/media_engine_records.hpp"

/// The text of a call's arguments in the call log.
namespace parla_media::call_arguments {

inline std::string text(bool value) {
    return value ? "true" : "false";
}
inline std::string text(const std::string& value) {
    return value;
}
inline std::string text(const char* value) {
    return value;
}
inline std::string text(const void* pointer) {
    if (pointer == nullptr) {
        return "null";
    }
    // Room for "0x", two hex digits per byte and the terminator, 19 characters with 8-byte
    // pointers; snprintf cuts longer output short.
    char formatted[2 + 2 * sizeof(void*) + 1];
    std::snprintf(formatted, sizeof formatted, "%p", pointer);
    return formatted;
}
inline std::string text(const zarvo::parla::hmx_device& device) {
    return device.uid();
}
inline std::string text(const zarvo::parla::camera_device& camera) {
    return camera.unique_id;
}
inline std::string text(zarvo::parla::internal::audio_capture_mode mode) {
    return std::to_string(static_cast<int>(mode));
}
// A bool fits this template too, but the non-template overload wins an equal match, so flags print
// as words.
template <class Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
std::string text(Integer value) {
    return std::to_string(value);
}
template <class T>
std::string text(const std::vector<T>& values) {
    return std::to_string(values.size()) + " items";
}
/// Ids, such as the participants asked for statistics, as "[alice, bob]".
inline std::string text(const std::vector<std::string>& values) {
    std::string joined = "[";
    for (const std::string& value : values) {
        joined += (joined.size() > 1 ? ", " : "") + value;
    }
    return joined + "]";
}

/// The arguments separated by ", ".
template <class... T>
std::string list(const T&... values) {
    std::string joined;
    ((joined += (joined.empty() ? "" : ", ") + text(values)), ...);
    return joined;
}

}  // namespace parla_media::call_arguments
