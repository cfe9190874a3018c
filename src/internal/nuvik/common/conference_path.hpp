#pragma once

#include <string>
#include <string_view>

// Where a conference's calls live: every target under "/v1/conferences/" followed by a
// conference id and a further "/" belongs to that conference. The conference builder writes
// such targets; the request filter reads the conference back from them to match conference
// access tokens, without knowing the calls themselves.

namespace nuvik {

/// "/v1/conferences/" followed by `conference_id` as one percent-encoded path segment; the
/// call's own path follows.
std::string conference_path(std::string_view conference_id);

/// The conference a target belongs to: the decoded segment after "/v1/conferences/" when
/// another "/" follows it. Empty for every other target, among them "/v1/conferences/create"
/// and "/v1/conferences/demo", and for a segment that is not a valid encoding.
std::string conference_id_from_path(std::string_view target);

}  // namespace nuvik
