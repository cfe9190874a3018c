/*
 * Composes WebRTC-style statistics as JSON, computing the counters from fixed stream rates and the
 * time connected instead of measuring traffic. `make_sample` opens an array per report, the
 * `write_` functions append objects to it, and the finished text is stored under the participant's
 * or session's id. Nothing is remembered between samples, so equal sources give equal samples, and
 * counters grow just because `connected_for` does.
 */
#include "statistics.hpp"

#include "json_writer.hpp"

namespace parla_media {

namespace {

/// The media rates of the engine's virtual streams.
struct stream_rate {
    std::int64_t bytes_per_second;
    std::int64_t packets_per_second;
    std::int64_t frames_per_second;  // 0 for audio
};

// Audio is 32 kbit/s in packets of 80 bytes; video is 500 kbit/s in packets of 625 bytes.
constexpr stream_rate kAudioRate{4'000, 50, 0};
constexpr stream_rate kVideoRate{62'500, 100, 30};

// A kind other than "video" gets the audio rate. The reference stays valid because both rates are
// namespace constants.
const stream_rate& rate_of(const std::string& kind) {
    return kind == "video" ? kVideoRate : kAudioRate;
}

// Multiplies before dividing so that part seconds count: 50 packets per second over 1,250 ms give
// 62, where dividing first would give 50. Working from the total time keeps rounding errors from
// adding up across samples.
std::int64_t grown(std::int64_t per_second, std::chrono::milliseconds elapsed) {
    return per_second * elapsed.count() / 1000;
}

// Appends two objects to the array the caller has open: the RTP stream and its track. The stream's
// "trackId" repeats the track object's "id", "RT_" plus the track id, so both must change
// together.
void write_inbound(json_writer& out, const sample_source& source, const sdp::remote_track& track) {
    const stream_rate& rate = rate_of(track.kind);
    const bool video = track.kind == "video";
    // Computed once so that the stream and track objects report the same number; 0 for audio,
    // which does not write it.
    const std::int64_t frames = grown(rate.frames_per_second, source.connected_for);
    out.begin_object()
        .member("id", "IT_" + track.kind + "_" + std::to_string(track.ssrc) + "_" + track.track_id)
        .member("type", "inbound-rtp")
        .member("timestamp", source.timestamp.count())
        .member("ssrc", track.ssrc)
        .member("kind", track.kind)
        .member("mediaType", track.kind)
        .member("trackId", "RT_" + track.track_id)
        .member("packetsReceived", grown(rate.packets_per_second, source.connected_for))
        .member("bytesReceived", grown(rate.bytes_per_second, source.connected_for))
        .member("packetsLost", 0)
        .member("jitter", 0.004)
        .member("nackCount", 0);
    // Key frames count one at the start and one more per 90 frames, which is every 3 seconds at 30
    // frames per second: after 10 seconds, 300 / 90 + 1 = 4.
    if (video) {
        out.member("framesReceived", frames)
            .member("framesDecoded", frames)
            .member("keyFramesDecoded", frames / 90 + 1)
            .member("framesDropped", 0)
            .member("firCount", 0)
            .member("pliCount", 0)
            .member("decoderImplementation", "libvpx");
    }
    out.end_object();

    out.begin_object()
        .member("id", "RT_" + track.track_id)
        .member("type", "track")
        .member("timestamp", source.timestamp.count())
        .member("trackIdentifier", track.track_id)
        .member("kind", track.kind)
        .member("remoteSource", true);
    if (video) {
        out.member("frameWidth", 640)
            .member("frameHeight", 360)
            .member("framesReceived", frames)
            .member("framesDecoded", frames);
    } else {
        out.member("audioLevel", 0.25).member("totalAudioEnergy", 0.01);
    }
    out.end_object();
}

// Appends a single object; unlike the inbound side, no track object goes with it. `kind` selects
// both the rate and the extra video members.
void write_outbound(json_writer& out, const sample_source& source, const std::string& kind,
                    std::uint32_t ssrc) {
    const stream_rate& rate = rate_of(kind);
    out.begin_object()
        .member("id", "OT_" + kind + "_" + std::to_string(ssrc))
        .member("type", "outbound-rtp")
        .member("timestamp", source.timestamp.count())
        .member("ssrc", ssrc)
        .member("kind", kind)
        .member("mediaType", kind)
        .member("packetsSent", grown(rate.packets_per_second, source.connected_for))
        .member("bytesSent", grown(rate.bytes_per_second, source.connected_for))
        .member("retransmittedPacketsSent", 0)
        .member("retransmittedBytesSent", 0)
        .member("nackCount", 0);
    if (kind == "video") {
        const std::int64_t frames = grown(rate.frames_per_second, source.connected_for);
        out.member("framesEncoded", frames)
            .member("framesSent", frames)
            .member("keyFramesEncoded", frames / 90 + 1)
            .member("qualityLimitationReason", "none")
            .member("encoderImplementation", "libvpx");
    }
    out.end_object();
}

// Totals the traffic of the whole connection. Each stream is rounded by `grown` before it is
// added, so the sums match the byte counters that the inbound and outbound objects report for the
// same streams.
void write_candidate_pair(json_writer& out, const sample_source& source) {
    std::int64_t sent = 0;
    if (source.sends_audio) {
        sent += grown(kAudioRate.bytes_per_second, source.connected_for);
    }
    if (source.sends_video) {
        sent += grown(kVideoRate.bytes_per_second, source.connected_for);
    }
    std::int64_t received = 0;
    // Counts each remote track, also one whose stream belongs to no requested participant.
    for (const sdp::remote_track& track : source.remote_tracks) {
        received += grown(rate_of(track.kind).bytes_per_second, source.connected_for);
    }
    // One check at the start and another every 2.5 seconds: 10,000 ms give 5. The total round trip
    // time is scaled by this number, so total divided by responses stays 0.012, the current value.
    const std::int64_t checks = source.connected_for.count() / 2500 + 1;
    out.begin_object()
        .member("id", "CP_" + source.session_id)
        .member("type", "candidate-pair")
        .member("timestamp", source.timestamp.count())
        .member("state", "succeeded")
        .member("nominated", true)
        .member("bytesSent", sent)
        .member("bytesReceived", received)
        .member("currentRoundTripTime", 0.012)
        .member("totalRoundTripTime", 0.012 * static_cast<double>(checks))
        .member("availableOutgoingBitrate", 2'500'000)
        .member("requestsReceived", checks)
        .member("requestsSent", checks)
        .member("responsesReceived", checks)
        .member("responsesSent", checks)
        .member("consentRequestsSent", checks)
        .end_object();
}

// Returns one object rather than an array. Video tracks are left out of the packet count.
std::string hmx_statistics(const sample_source& source) {
    std::int64_t packets = 0;
    for (const sdp::remote_track& track : source.remote_tracks) {
        if (track.kind == "audio") {
            packets += grown(kAudioRate.packets_per_second, source.connected_for);
        }
    }
    json_writer out;
    out.begin_object()
        .member("sessionId", source.session_id)
        .member("codec", "hmx")
        .member("jitterBufferMs", 40)
        .member("packetsReceived", packets)
        .member("concealedSamples", 0)
        .end_object();
    return out.take();
}

}  // namespace

zarvo::parla::internal::telemetry_data make_sample(const sample_source& source,
                                                   const std::vector<std::string>& participants) {
    zarvo::parla::internal::telemetry_data sample;
    // Tracks are matched by stream id. A participant without a match still gets an entry, an empty
    // array, and a repeated participant just has the same report written again.
    for (const std::string& participant : participants) {
        json_writer out;
        out.begin_array();
        for (const sdp::remote_track& track : source.remote_tracks) {
            if (track.stream_id == participant) {
                write_inbound(out, source, track);
            }
        }
        out.end_array();
        sample.stats[participant] = out.take();
    }
    // Without a session id there is no outbound, candidate pair or HMX report, whatever the other
    // fields say. With one, the candidate pair is written even when neither medium is sent.
    if (!source.session_id.empty()) {
        json_writer out;
        out.begin_array();
        if (source.sends_audio) {
            write_outbound(out, source, "audio", source.audio_ssrc);
        }
        if (source.sends_video) {
            write_outbound(out, source, "video", source.video_ssrc);
        }
        write_candidate_pair(out, source);
        out.end_array();
        sample.stats[source.session_id] = out.take();
        if (source.hmx_conference) {
            sample.hmx_stats = hmx_statistics(source);
        }
    }
    // The devices are reported with or without a peer connection.
    sample.devices = source.devices;
    return sample;
}

}  // namespace parla_media
