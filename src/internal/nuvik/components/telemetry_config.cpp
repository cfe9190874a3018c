/*
 * Turns the service's telemetry configuration reply into the settings that the telemetry runs on,
 * and prints such settings as one line of text. The details of a part that is switched off are not
 * copied, so they keep the defaults of `config`, and the text leaves them out too.
 */
#include <string>

#include "internal/nuvik/components/telemetry.hpp"

namespace nuvik {

telemetry::config telemetry::config::from_reply(const telemetry_api::sdkConfiguration& reply) {
    config applied;
    applied.device = reply.device.enabled;
    applied.hmx = reply.hmx.enabled;
    if (applied.hmx) {
        const std::optional<telemetry_api::HmxDumpLogLevel>& level = reply.hmx.logLevel;
        // A level of whatever value turns log sending on, and `debug` needs that one level. An
        // absent level compares unequal to it, so both flags are then false.
        applied.send_logs = level.has_value();
        applied.debug = level == telemetry_api::HmxDumpLogLevel::debug;
    }
    applied.webrtc = reply.webrtc.enabled;
    if (applied.webrtc) {
        applied.batch = reply.webrtc.batch;
        applied.sampling_freq = reply.webrtc.samplingFreqSec;
    }
    // A ttl that is not positive leaves the default in place.
    if (reply.ttl > 0) {
        applied.ttl = reply.ttl;
    }
    return applied;
}

std::string telemetry::config::to_string() const {
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    std::string text = "device=";
    text += flag(device);
    text += ", hmx=";
    text += flag(hmx);
    if (hmx) {
        text += " (send_logs=";
        text += flag(send_logs);
        text += ", debug=";
        text += flag(debug);
        text += ")";
    }
    text += ", webrtc=";
    text += flag(webrtc);
    if (webrtc) {
        text += " (batch=" + std::to_string(batch) +
                ", sampling_freq=" + std::to_string(sampling_freq) + ")";
    }
    text += ", ttl=" + std::to_string(ttl);
    return text;
}

}  // namespace nuvik
