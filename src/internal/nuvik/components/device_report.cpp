/*
 * Fills the telemetry message from the device reader's facts and renders a finished message as one
 * line of log text. The text is built from the message itself, so it shows the values the message
 * holds.
 */
#include "internal/nuvik/components/device_report.hpp"

#include <utility>

namespace nuvik {

// Consumes info: its texts are moved into the report, so the caller should not read them
// afterwards. The user id and SDK version are copied.
telemetry_api::Device make_device_report(device_info&& info, const std::string& user_id,
                                         const std::string& sdk_version,
                                         std::int64_t timestamp_ms) {
    telemetry_api::Device report;
    report.userId = user_id;
    report.timestamp = timestamp_ms;
    telemetry_api::Device::Metrics& metrics = report.metrics;
    metrics.name = std::move(info.name);
    metrics.os = std::move(info.os);
    metrics.timeZone = std::move(info.utc_offset_text);
    metrics.sdkVersion = sdk_version;
    metrics.sdkPlatform = "native";
    metrics.hardware.cpu = std::move(info.cpu);
    metrics.hardware.ram = info.ram_kb;
    return report;
}

// The user id and the SDK version are left out of the line.
std::string device_report_log_text(const telemetry_api::Device& report) {
    const telemetry_api::Device::Metrics& metrics = report.metrics;
    std::string text = "Sending device info telemetry:";
    text += " name: ";
    text += metrics.name;
    text += " os: ";
    text += metrics.os;
    text += " cpu: ";
    text += metrics.hardware.cpu;
    text += " ramKB: ";
    // The explicit cast selects one std::to_string overload, whatever type the message field has.
    text += std::to_string(static_cast<std::uint64_t>(metrics.hardware.ram));
    text += " timestamp: ";
    text += std::to_string(static_cast<std::int64_t>(report.timestamp));
    text += ' ';
    text += metrics.timeZone;
    return text;
}

}  // namespace nuvik
