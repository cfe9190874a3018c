#pragma once

#include <optional>
#include <string>
#include <string_view>

// Ids that reach a request path (conference, user and participant ids, from the application or
// from the service's pushes) are outside input: inserted as they are, a "/", "?", "#" or ".."
// would move the request, and the bearer token with it, to another endpoint, and CR or LF would
// start a header line. Each id therefore travels as exactly one percent-encoded path segment.

namespace nuvik {

/// Appends `text` to `target` as one path segment: the unreserved characters of RFC 3986
/// (letters, digits, "-", ".", "_", "~") stay as they are, every other byte becomes "%" and two
/// upper-case hex digits. A segment that would read "." or "..", which a server resolves as a
/// step within the path, has its dots encoded as well. Usual ids (UUIDs, aliases) are unchanged.
void append_path_segment(std::string& target, std::string_view text);

/// The text of one encoded segment, or nothing when a "%" is not followed by two hex digits.
std::optional<std::string> decode_path_segment(std::string_view segment);

}  // namespace nuvik
