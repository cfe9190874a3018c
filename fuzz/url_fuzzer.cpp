// libFuzzer entry point for the readers of addresses and request paths: every input is read as
// a service address, decoded as a path segment, searched for a conference id, and appended to a
// conference call's path as an id. None of them throws; an address splits into parts that make
// it up again, and an id appended then read back comes back unchanged, having taken exactly one
// segment that no server would resolve as a step.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "internal/nuvik/common/conference_path.hpp"
#include "internal/nuvik/common/path_segment.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "internal/nuvik/rest/http_conference.hpp"

namespace {

using parla_fuzz::require;

void check_address(const std::string& text) {
    const nuvik::url address(text);
    const bool has_scheme = text.find("://") != std::string::npos;
    require(address.host.find('/') == std::string::npos, "a host holds no '/'");
    require(!address.path.empty() && address.path.front() == '/', "a path starts with '/'");
    std::string rebuilt = has_scheme ? address.scheme + "://" + address.host : address.host;
    if (rebuilt.size() < text.size()) {
        rebuilt += address.path;
    }
    require(rebuilt == text, "the parts make up the address");
}

void check_segment(const std::string& text) {
    std::string encoded;
    nuvik::append_path_segment(encoded, text);
    require(encoded.find_first_of("/?#\r\n") == std::string::npos,
            "an encoded id holds no path, query or line delimiter");
    require(encoded != "." && encoded != "..", "an encoded id is no step within the path");
    const std::optional<std::string> decoded = nuvik::decode_path_segment(encoded);
    require(decoded && *decoded == text, "an encoded id decodes to itself");

    const std::string target = nuvik::conference_path(text) + "/join";
    require(target.find('/', std::string_view("/v1/conferences/").size()) ==
                target.size() - std::string_view("/join").size(),
            "an id takes exactly one segment");
    require(nuvik::http_conf::get_conference_id(target) == text,
            "an id appended then read back is unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    parla_fuzz::log_everything_nowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_address(text);
    if (const std::optional<std::string> decoded = nuvik::decode_path_segment(text)) {
        check_segment(*decoded);
    }
    static_cast<void>(nuvik::http_conf::get_conference_id(text));
    check_segment(text);
    return 0;
}
