#pragma once

#include <optional>
#include <string>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"

// Replies of the telemetry calls (http_telemetry.hpp). Members stand in declaration order; they
// are read from the last declared to the first, which decides the diagnostic that comes first.

namespace nuvik::telemetry_api {

/// The telemetry configuration. A missing record turns its feature off (with a warning), a
/// missing "ttl" fetches no further configuration.
struct sdkConfiguration {
    struct basicMetricConfiguration {
        field<bool, BOOST_METAPARSE_STRING("enabled")> enabled;
    };
    struct hmxDumpAndLogsConfiguration {
        using LogLevel = HmxDumpLogLevel;

        field<bool, BOOST_METAPARSE_STRING("enabled")> enabled;
        field<std::optional<LogLevel>, BOOST_METAPARSE_STRING("logLevel")> logLevel;
    };
    struct samplingMetricConfiguration {
        field<int, BOOST_METAPARSE_STRING("batch")> batch;
        field<bool, BOOST_METAPARSE_STRING("enabled")> enabled;
        field<int, BOOST_METAPARSE_STRING("samplingFreqSec")> samplingFreqSec;
    };

    field<basicMetricConfiguration, BOOST_METAPARSE_STRING("device")> device;
    field<hmxDumpAndLogsConfiguration, BOOST_METAPARSE_STRING("hmx")> hmx;
    /// Seconds until the configuration is fetched again.
    field<int, BOOST_METAPARSE_STRING("ttl")> ttl;
    field<samplingMetricConfiguration, BOOST_METAPARSE_STRING("webrtc")> webrtc;
};

/// The body of a telemetry error reply. Its "status" is read but never used: the reply's own
/// status decides.
struct responseError {
    field<std::string, BOOST_METAPARSE_STRING("error")> error;
    field<int, BOOST_METAPARSE_STRING("error_code")> error_code;
    field<std::string, BOOST_METAPARSE_STRING("error_description")> error_description;
    field<int, BOOST_METAPARSE_STRING("status")> status;
};

}  // namespace nuvik::telemetry_api
