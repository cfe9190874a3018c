#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zarvo/parla/audio_level.hpp"
#include "zarvo/parla/media_engine_base.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/media_engine_events.hpp"
#include "zarvo/parla/media_engine_export.hpp"
#include "zarvo/parla/media_engine_records.hpp"

namespace zarvo::parla::internal {

/// The engine instance of one conference: its peer connection with the service, its local and
/// remote media, and the application's sinks and source.
///
/// Its operations may be called from one thread at a time; the SDK calls them on its media
/// queue. A negotiation is `create_peer_connection`, `set_remote_description`,
/// `set_local_media`, `add_ice_candidates`, then `create_answer`. The instance reports its
/// session events to its `listener` on a thread of its own, one event at a time, and stops
/// that thread before its destructor returns: once the instance is deleted, the listener is
/// never called again and may be deleted too.
class ZARVO_PARLA_MEDIA_EXPORT media_engine {
public:
    /// Receives the session events of one engine instance. Called on the instance's own
    /// thread, never inside one of its operations; an implementation returns quickly.
    class ZARVO_PARLA_MEDIA_EXPORT listener {
    public:
        virtual ~listener();

        virtual void handle_event(session_created&& event) = 0;
        virtual void handle_event(ice_gathering_complete&& event) = 0;
        virtual void handle_event(session_error&& event) = 0;
        virtual void handle_event(video_track_removed&& event) = 0;
        virtual void handle_event(video_track_added&& event) = 0;
        virtual void handle_event(audio_track_removed&& event) = 0;
        virtual void handle_event(audio_track_added&& event) = 0;
        virtual void handle_event(hmx_error&& event) = 0;
        virtual void handle_event(peer_connection_status_changed&& event) = 0;

    protected:
        listener() = default;
        listener(const listener&) = default;
        listener& operator=(const listener&) = default;
    };

    /// What the engine settled on when it was initialised.
    struct codecs_data {
        /// The instance receives video in this conference.
        bool receives_video = false;
        /// The audio of this HMX conference is carried as Opus.
        bool hmx_audio_as_opus = false;
    };

    /// Creates the engine instance of one conference on `core`, for the local participant
    /// `user_id`, sending audio and video as the two flags say. `listener` is kept by
    /// reference and must outlive the instance. Throws `engine_error` when `core` is not a
    /// running core of this engine.
    static std::unique_ptr<media_engine> create(const std::shared_ptr<media_engine_base>& core,
                                                listener& listener, const std::string& user_id,
                                                bool audio, bool video);

    virtual ~media_engine();

    /// Connects the application's sinks and source (each borrowed, may be null). `hmx_conference`
    /// selects the HMX voice codec; `no_video_forwarding` tells that the conference forwards no
    /// video to this participant.
    virtual codecs_data init(video_sink_encoded* encoded_video_sink, audio_sink* sink,
                             audio_source* source, bool hmx_conference,
                             bool no_video_forwarding) = 0;
    /// Creates the peer connection; with one in place, keeps it, or replaces it when `restart`
    /// is set (its remote tracks end).
    virtual void create_peer_connection(bool restart) = 0;
    /// Applies the service's offer to peer connection `index` (0, the conference's only one).
    /// Remote tracks that the offer adds or removes are reported as track events.
    virtual void set_remote_description(int index, const std::string& type,
                                        const std::string& sdp) = 0;
    /// A state dump of the instance, an archive of bytes.
    virtual std::unique_ptr<hmx_state_dump> create_state_dump() = 0;
    virtual void set_mute(bool mute) = 0;
    virtual void set_output_mute(bool mute) = 0;
    virtual void set_remote_mute(bool mute, const std::string& participant_id) = 0;
    /// The current audio level of the local participant and of every remote participant that
    /// sends audio, between 0 and 1.
    virtual std::vector<audio_level> get_audio_levels() = 0;
    /// One statistics sample for the given participants and the peer connection.
    virtual telemetry_data get_telemetry_stats(const std::vector<std::string>& participant_ids) = 0;
    /// Adds the service's ICE candidates to the peer connection; an empty list adds none.
    virtual void add_ice_candidates(const std::vector<ice_candidate>& candidates) = 0;
    /// Chooses the local media that the next answer sends.
    virtual void set_local_media(bool video, bool audio) = 0;
    /// The SDP answer to the offer last applied. After the first answer of a peer connection
    /// the instance gathers its ICE candidates and reports them with `ice_gathering_complete`.
    virtual std::string create_answer() = 0;
    virtual void set_audio_capture_mode(audio_capture_mode mode) = 0;
    virtual audio_capture_mode get_audio_capture_mode() const = 0;
    /// Hands the remote video to `sink` (borrowed, may be null).
    virtual void set_video_sink(video_sink* sink) = 0;

protected:
    media_engine() = default;
    media_engine(const media_engine&) = default;
    media_engine& operator=(const media_engine&) = default;
};

}  // namespace zarvo::parla::internal
