/*
 * Writes and reads conference targets around one shared prefix, so that an encoded id comes back
 * unchanged once a further slash follows it.
 */
#include "internal/nuvik/common/conference_path.hpp"

#include <optional>

#include "internal/nuvik/common/path_segment.hpp"

namespace nuvik {

namespace {

constexpr std::string_view conference_prefix = "/v1/conferences/";

}  // namespace

std::string conference_path(std::string_view conference_id) {
    std::string target(conference_prefix);
    append_path_segment(target, conference_id);
    return target;
}

std::string conference_id_from_path(std::string_view target) {
    if (target.size() <= conference_prefix.size() ||
        target.substr(0, conference_prefix.size()) != conference_prefix) {
        return std::string();
    }
    // In "/v1/conferences/a%2Fb/join" the search starts at index 16 and stops at 21; the escaped
    // slash does not end the segment, and the id decodes to "a/b".
    const std::size_t end = target.find('/', conference_prefix.size());
    if (end == std::string_view::npos) {
        return std::string();
    }
    std::optional<std::string> id = decode_path_segment(
        target.substr(conference_prefix.size(), end - conference_prefix.size()));
    return id ? std::move(*id) : std::string();
}

}  // namespace nuvik
