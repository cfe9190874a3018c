#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/rest/http.hpp"
#include "internal/nuvik/rest/messages/telemetry_requests.hpp"

namespace nuvik {

/// Builder of the telemetry calls, a child of the session's builder, so every request carries
/// "Authorization" and "X-Token". Targets start with "/v1/telemetry/metrics/"; ids go in as one
/// percent-encoded path segment each (path_segment.hpp), numbers as decimal digits. The
/// telemetry component sends the requests and reads their replies.
class http_telemetry : public http {
public:
    /// A child of `parent`, which must outlive it.
    explicit http_telemetry(const http& parent) : http(with_parent_tag{}, parent) {}

    http_telemetry(http_telemetry&&) = default;
    http_telemetry& operator=(http_telemetry&&) = default;
    ~http_telemetry() = default;

    /// GET ".../configuration", no body.
    request configuration() const;
    /// PUT ".../device/users/<userId>/timestamp/<timestamp>" with the report.
    request device(const telemetry_api::Device& report) const;
    /// POST ".../webrtc/conferences/<conference id>/users/<user id>" with one member per sample,
    /// named by its key; an empty batch is sent as null. The samples' raw values are moved into
    /// the body.
    request webrtc(const std::string& user_id, const std::string& conference_id,
                   const std::unordered_map<std::string, telemetry_api::WebrtcStats>& batch) const;
    /// PUT ".../hmx/conferences/<conference id>/users/<user id>/timestamp/<timestamp>" with the
    /// bytes of `data` unchanged and "Content-Type" "application/zip".
    request hmx_dump(const std::string& user_id, const std::string& conference_id,
                     long long timestamp, std::string_view data) const;
};

}  // namespace nuvik
