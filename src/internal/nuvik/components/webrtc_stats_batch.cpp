/*
 * Moves samples from a conference's cache into upload records, with no state shared between calls.
 * A sample gets its time when it is wrapped for the cache, and that time later serves both as the
 * record's timestamp and as its key in the batch. At a flush, make_webrtc_batch picks the samples
 * that get a key and passes each to make_webrtc_stats, which fills one record with the help of the
 * alarm and device helpers. Samples are consumed on the way, so the caller must not read them
 * afterwards.
 */
#include "internal/nuvik/components/webrtc_stats_batch.hpp"

#include <optional>
#include <utility>

#include "internal/nuvik/components/wall_clock.hpp"

namespace nuvik {

namespace {

// Writes only the fields whose kind was reported; the others keep what the new record started
// with. The pairs (0, a), (2, b), (0, c) leave noiseLevel at c and networkUplink at b.
void set_alarms(telemetry_api::WebrtcStats::RagAlarms& alarms,
                const std::vector<zarvo::parla::internal::telemetry_data::alarm>& reported) {
    for (const auto& alarm : reported) {
        // Compared without sign, so negative kinds fall outside like large ones.
        switch (static_cast<std::uint32_t>(alarm.kind)) {
            case 0:
                alarms.noiseLevel = alarm.value;
                break;
            case 1:
                alarms.micClipping = alarm.value;
                break;
            case 2:
                alarms.networkUplink = alarm.value;
                break;
            case 3:
                alarms.networkDownlink = alarm.value;
                break;
            case 4:
                alarms.unknown = alarm.value;
                break;
            default:
                break;
        }
    }
}

// The group id alone decides: a label without one is dropped, while an id without a label gives an
// entry whose label is empty.
std::optional<telemetry_api::WebrtcStats::DeviceInfo> device_entry(std::string&& group_id,
                                                                   std::string&& label) {
    if (group_id.empty()) {
        return std::nullopt;
    }
    telemetry_api::WebrtcStats::DeviceInfo entry;
    entry.groupId = std::move(group_id);
    entry.label = std::move(label);
    return entry;
}

std::optional<telemetry_api::WebrtcStats::Devices> devices_of(
    struct zarvo::parla::internal::telemetry_data::devices&& in_use) {
    // Tested before the strings are moved out below. With only an output group id set, the result
    // holds audioOutput and leaves audioInput and videoInput without a value.
    if (in_use.audio_input_group_id.empty() && in_use.audio_output_group_id.empty() &&
        in_use.video_input_group_id.empty()) {
        return std::nullopt;
    }
    telemetry_api::WebrtcStats::Devices devices;
    devices.audioInput =
        device_entry(std::move(in_use.audio_input_group_id), std::move(in_use.audio_input_label));
    devices.audioOutput =
        device_entry(std::move(in_use.audio_output_group_id), std::move(in_use.audio_output_label));
    devices.videoInput =
        device_entry(std::move(in_use.video_input_group_id), std::move(in_use.video_input_label));
    return devices;
}

}  // namespace

// The time is that of this construction, when the sample reaches the cache, not the time at which
// the engine measured it.
cached_webrtc_sample::cached_webrtc_sample(webrtc_stats_sample&& sample)
    : cached_webrtc_sample(wall_clock_ms(), std::move(sample)) {}

cached_webrtc_sample::cached_webrtc_sample(std::int64_t timestamp,
                                           webrtc_stats_sample&& sample) noexcept
    : timestamp_ms(timestamp), data(std::move(sample)) {}

telemetry_api::WebrtcStats make_webrtc_stats(const std::string& conference_id,
                                             const std::string& user_id, std::int64_t timestamp_ms,
                                             webrtc_stats_sample&& sample) {
    telemetry_api::WebrtcStats record;
    record.conferenceId = conference_id;
    record.userId = user_id;
    record.timestamp = timestamp_ms;
    record.metrics = std::move(sample.metrics);
    set_alarms(record.ragAlarms, sample.engine_data.alarms);
    record.devices = devices_of(std::move(sample.engine_data.devices));
    // A sample without these statistics leaves the record's field as it was built.
    if (sample.hmx_stats) {
        record.hmxStats = moveable_helper<boost::json::value>(std::move(*sample.hmx_stats));
    }
    return record;
}

webrtc_batch make_webrtc_batch(const std::string& conference_id, const std::string& user_id,
                               std::vector<cached_webrtc_sample>&& samples) {
    webrtc_batch batch;
    batch.reserve(samples.size());
    for (cached_webrtc_sample& cached : samples) {
        std::string key = std::to_string(cached.timestamp_ms);
        // Looked up before the record is built, so a dropped sample costs no conversion. Samples
        // at 1000, 1000 and 1001 give the keys "1000" and "1001", and the second sample is
        // discarded.
        if (batch.count(key) != 0) {
            continue;
        }
        batch.emplace(std::move(key), make_webrtc_stats(conference_id, user_id, cached.timestamp_ms,
                                                        std::move(cached.data)));
    }
    return batch;
}

}  // namespace nuvik
