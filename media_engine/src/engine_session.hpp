#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "callback_thread.hpp"
#include "engine_core.hpp"
#include "registry.hpp"
#include "sdp.hpp"
#include "zarvo/parla/media_engine.hpp"

namespace parla_media {

/// The engine instance of one conference: its peer connection, negotiated by answering the
/// service's offers, the local and remote media, and the thread on which session events reach
/// the listener.
class engine_session final : public zarvo::parla::internal::media_engine, public observed_engine {
public:
    engine_session(std::shared_ptr<engine_core> core, listener& events, std::string user_id,
                   bool audio, bool video);
    ~engine_session() override;

    codecs_data init(zarvo::parla::video_sink_encoded* encoded_video_sink,
                     zarvo::parla::audio_sink* sink, zarvo::parla::audio_source* source,
                     bool hmx_conference, bool no_video_forwarding) override;
    void create_peer_connection(bool restart) override;
    void set_remote_description(int index, const std::string& type,
                                const std::string& sdp) override;
    std::unique_ptr<zarvo::parla::internal::hmx_state_dump> create_state_dump() override;
    void set_mute(bool mute) override;
    void set_output_mute(bool mute) override;
    void set_remote_mute(bool mute, const std::string& participant_id) override;
    std::vector<zarvo::parla::audio_level> get_audio_levels() override;
    zarvo::parla::internal::telemetry_data get_telemetry_stats(
        const std::vector<std::string>& participant_ids) override;
    void add_ice_candidates(
        const std::vector<zarvo::parla::internal::ice_candidate>& candidates) override;
    void set_local_media(bool video, bool audio) override;
    std::string create_answer() override;
    void set_audio_capture_mode(zarvo::parla::internal::audio_capture_mode mode) override;
    zarvo::parla::internal::audio_capture_mode get_audio_capture_mode() const override;
    void set_video_sink(zarvo::parla::video_sink* sink) override;

    void fire(testing::session_event&& event) override;
    testing::engine_snapshot snapshot() const override;

private:
    using clock = std::chrono::steady_clock;

    struct peer_connection {
        std::string session_id;
        sdp::answerer me;
        clock::time_point created;
        std::optional<sdp::session_description> remote;
        std::vector<sdp::remote_track> tracks;
        std::vector<zarvo::parla::internal::ice_candidate> remote_candidates;
        bool gathered = false;
    };

    /// Logs the call and runs its script; the result a script has it return instead of its own.
    entered_call enter(testing::engine_call call, std::string arguments) const;
    /// Queues `event` for the listener, `delay` from now.
    void report(testing::session_event&& event, clock::duration delay = clock::duration::zero());
    /// Reports the remote tracks that `now` ends and those it adds, in that order.
    void report_track_changes(const std::vector<sdp::remote_track>& before,
                              const std::vector<sdp::remote_track>& now);
    /// The local candidates of the answer to `offer`: one per BUNDLE group and per accepted
    /// section outside a group.
    std::vector<zarvo::parla::internal::ice_candidate> gather(const sdp::session_description& offer,
                                                              const sdp::answerer& me);
    const peer_connection& negotiating(const char* what) const;
    std::string state_json() const;

    const std::shared_ptr<engine_core> core_;
    listener& listener_;
    const std::string user_id_;
    const bool audio_;
    const bool video_;

    mutable std::mutex mutex_;  // the state below; tests read it from their own threads
    bool initialised_ = false;
    zarvo::parla::video_sink_encoded* encoded_sink_ = nullptr;
    zarvo::parla::audio_sink* sink_ = nullptr;
    zarvo::parla::audio_source* source_ = nullptr;
    bool hmx_conference_ = false;
    bool no_video_forwarding_ = false;
    std::optional<peer_connection> peer_;
    int peer_connections_created_ = 0;
    sdp::local_media local_;
    bool muted_ = false;
    bool output_muted_ = false;
    std::map<std::string, bool> remote_mutes_;
    zarvo::parla::internal::audio_capture_mode capture_mode_ =
        zarvo::parla::internal::audio_capture_mode::standard;
    zarvo::parla::video_sink* video_sink_ = nullptr;
    std::mt19937_64 random_;
    const clock::time_point started_;

    callback_thread thread_;
    std::uint64_t id_ = 0;
};

}  // namespace parla_media
