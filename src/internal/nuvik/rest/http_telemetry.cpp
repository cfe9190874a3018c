/*
 * Builds the telemetry requests, all on paths behind one common prefix. The webrtc and hmx uploads
 * share conference_user_target, while device and hmx_dump end their paths through
 * append_timestamp. JSON bodies go through with_json_body; the dump sets its own body and content
 * type.
 */
#include "internal/nuvik/rest/http_telemetry.hpp"

#include "internal/nuvik/common/path_segment.hpp"

namespace nuvik {

namespace {

const std::string telemetry_prefix = "/v1/telemetry/metrics/";

/// The path of a user's upload for a conference: `kind` + "conferences/" + conference id +
/// "/users/" + user id.
std::string conference_user_target(std::string_view kind, const std::string& conference_id,
                                   const std::string& user_id) {
    std::string target = telemetry_prefix;
    // The kind brings its own trailing slash: "hmx/", "c1" and "u1" give
    // "/v1/telemetry/metrics/hmx/conferences/c1/users/u1", to which append_timestamp may add
    // "/timestamp/1700".
    target += kind;
    target += "conferences/";
    append_path_segment(target, conference_id);
    target += "/users/";
    append_path_segment(target, user_id);
    return target;
}

void append_timestamp(std::string& target, long long timestamp) {
    target += "/timestamp/";
    target += std::to_string(timestamp);
}

}  // namespace

request http_telemetry::configuration() const {
    return make_req(telemetry_prefix + "configuration", request::req_method::GET);
}

// User id and timestamp in the path come from the report itself, so the path cannot name another
// user than the record does.
request http_telemetry::device(const telemetry_api::Device& report) const {
    std::string target = telemetry_prefix + "device/users/";
    append_path_segment(target, report.userId);
    append_timestamp(target, report.timestamp);
    return with_json_body(make_req(std::move(target), request::req_method::PUT), report);
}

request http_telemetry::webrtc(
    const std::string& user_id, const std::string& conference_id,
    const std::unordered_map<std::string, telemetry_api::WebrtcStats>& batch) const {
    // The map's writing rule is the batch's: one member per entry, null when empty.
    return with_json_body(make_req(conference_user_target("webrtc/", conference_id, user_id),
                                   request::req_method::POST),
                          batch);
}

request http_telemetry::hmx_dump(const std::string& user_id, const std::string& conference_id,
                                 long long timestamp, std::string_view data) const {
    std::string target = conference_user_target("hmx/", conference_id, user_id);
    append_timestamp(target, timestamp);
    request r = make_req(std::move(target), request::req_method::PUT);
    // set_request_body would label the bytes as JSON, so header and body are set directly here.
    r.add_header("Content-Type", "application/zip");
    r.set_body(std::string(data));
    return r;
}

}  // namespace nuvik
