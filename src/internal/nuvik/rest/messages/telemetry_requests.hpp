#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "internal/nuvik/rest/json/converters.hpp"

// Bodies of the telemetry uploads (http_telemetry.hpp). Members are declared in the reverse of
// the order in which they are written.

namespace nuvik::telemetry_api {

template <class Literal>
using literal = MetaparseStringJsonVerifier<Literal>;

/// Body of the device report.
struct Device {
    struct Hardware {
        field<std::string, BOOST_METAPARSE_STRING("cpu")> cpu;
        field<std::uint64_t, BOOST_METAPARSE_STRING("ram")> ram;
        field<std::optional<std::string>, BOOST_METAPARSE_STRING("screen")> screen;
    };
    struct Metrics {
        field<std::string, BOOST_METAPARSE_STRING("name")> name;
        field<std::string, BOOST_METAPARSE_STRING("os")> os;
        field<std::string, BOOST_METAPARSE_STRING("timeZone")> timeZone;
        field<std::optional<std::string>, BOOST_METAPARSE_STRING("widgetryVersion")>
            widgetryVersion;
        field<std::string, BOOST_METAPARSE_STRING("sdkVersion")> sdkVersion;
        field<std::string, BOOST_METAPARSE_STRING("sdkPlatform")> sdkPlatform;
        field<Hardware, BOOST_METAPARSE_STRING("hardware")> hardware;
    };

    field<literal<BOOST_METAPARSE_STRING("device")>, BOOST_METAPARSE_STRING("type")> type;
    field<literal<BOOST_METAPARSE_STRING("1.0")>, BOOST_METAPARSE_STRING("version")> version;
    field<std::string, BOOST_METAPARSE_STRING("userId")> userId;
    /// Milliseconds since the Unix epoch.
    field<std::int64_t, BOOST_METAPARSE_STRING("timestamp")> timestamp;
    field<Metrics, BOOST_METAPARSE_STRING("metrics")> metrics;
};

/// One sample of a conference's WebRTC statistics. The raw values are moved into the body when
/// it is written, so a sample is written once.
struct WebrtcStats {
    struct DeviceInfo {
        field<std::string, BOOST_METAPARSE_STRING("groupId")> groupId;
        field<std::string, BOOST_METAPARSE_STRING("label")> label;
    };
    struct Devices {
        field<std::optional<DeviceInfo>, BOOST_METAPARSE_STRING("audioInput")> audioInput;
        field<std::optional<DeviceInfo>, BOOST_METAPARSE_STRING("audioOutput")> audioOutput;
        field<std::optional<DeviceInfo>, BOOST_METAPARSE_STRING("videoInput")> videoInput;
    };
    /// Always written, as {} when no alarm is set.
    struct RagAlarms {
        field<std::optional<int>, BOOST_METAPARSE_STRING("noiseLevel")> noiseLevel;
        field<std::optional<int>, BOOST_METAPARSE_STRING("micClipping")> micClipping;
        field<std::optional<int>, BOOST_METAPARSE_STRING("networkUplink")> networkUplink;
        field<std::optional<int>, BOOST_METAPARSE_STRING("networkDownlink")> networkDownlink;
        field<std::optional<int>, BOOST_METAPARSE_STRING("unknown")> unknown;
    };

    field<literal<BOOST_METAPARSE_STRING("webrtc")>, BOOST_METAPARSE_STRING("type")> type;
    field<literal<BOOST_METAPARSE_STRING("1.1")>, BOOST_METAPARSE_STRING("version")> version;
    field<std::string, BOOST_METAPARSE_STRING("conferenceId")> conferenceId;
    field<std::string, BOOST_METAPARSE_STRING("userId")> userId;
    /// Milliseconds since the Unix epoch.
    field<std::int64_t, BOOST_METAPARSE_STRING("timestamp")> timestamp;
    field<std::unordered_map<std::string, moveable_helper<boost::json::value>>,
          BOOST_METAPARSE_STRING("metrics")>
        metrics;
    field<RagAlarms, BOOST_METAPARSE_STRING("ragAlarms")> ragAlarms;
    field<std::optional<Devices>, BOOST_METAPARSE_STRING("devices")> devices;
    field<std::optional<moveable_helper<boost::json::value>>, BOOST_METAPARSE_STRING("hmxStats")>
        hmxStats;
};

}  // namespace nuvik::telemetry_api
