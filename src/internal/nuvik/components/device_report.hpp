#pragma once

#include <cstdint>
#include <string>

#include "internal/nuvik/components/io/device_info.hpp"
#include "internal/nuvik/rest/messages/telemetry_requests.hpp"

// The device report built from what the device reader found.

namespace nuvik {

/// The report of `info` for `user_id` at `timestamp_ms` (milliseconds since the Unix epoch,
/// also the request's path): platform "native", no widgetry version and no screen.
telemetry_api::Device make_device_report(device_info&& info, const std::string& user_id,
                                         const std::string& sdk_version, std::int64_t timestamp_ms);

/// The debug line logged before the report is sent: "Sending device info telemetry: name: ...
/// os: ... cpu: ... ramKB: ... timestamp: ..." and the time-zone text.
std::string device_report_log_text(const telemetry_api::Device& report);

}  // namespace nuvik
