#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zarvo/parla/audio_level.hpp"
#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/conference_info.hpp"
#include "zarvo/parla/event_handler_connection.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/export.hpp"
#include "zarvo/parla/media_engine_records.hpp"
#include "zarvo/parla/service_result.hpp"
#include "zarvo/parla/spatial_audio.hpp"

namespace zarvo::parla::services {

/// The conference service: creating, joining, listening to and leaving conferences, the
/// operations inside the joined conference, and the conference events. The library keeps at most
/// one current conference and announces its status with `conference_status_updated`. Reached
/// through `sdk::conference()`.
///
/// Every operation may be called from any thread and returns at once; its result completes on
/// the SDK thread. Event handlers run on the SDK thread. Joining and the in-call operations need
/// an open session (`services::session`).
class ZARVO_PARLA_EXPORT conference {
public:
    /// The conference `create` asks the service for.
    struct conference_options {
        std::optional<std::string> alias;
        /// Ask for a conference with the voice codec of the media engine.
        bool velto_voice = false;
        /// Ask the service for statistics.
        bool stats = false;
        zarvo::parla::video_codec video_codec = zarvo::parla::video_codec::h264;
        /// Sent to the service only when not `disabled`.
        zarvo::parla::spatial_audio_style spatial_audio_style =
            zarvo::parla::spatial_audio_style::disabled;
    };

    /// How `join` and `listen` connect.
    struct connection_options {
        /// Largest number of forwarded video streams; absent means 25.
        std::optional<int> max_video_forwarding;
        /// Token of a protected conference; absent or empty means none.
        std::optional<std::string> conference_access_token;
        bool spatial_audio = false;
        bool simulcast = false;
    };

    /// The media the local participant starts with.
    struct media_constraints {
        bool audio = false;
        bool video = false;
    };

    /// Options of `join`.
    struct join_options {
        connection_options connection;
        media_constraints constraints;
        /// Ask for no forwarded video at all, and tell the media engine so.
        bool no_video_forwarding = false;
    };

    /// Options of `listen`, which joins as a listener without audio and video.
    struct listen_options {
        connection_options connection;
    };

    /// Creates and joins a demo conference; the flag asks for spatial audio. Resolves with the
    /// joined conference.
    virtual service_result<conference_info> demo(bool spatial_audio) = 0;

    /// Asks the service for a conference. Resolves with the conference, status `created`, which
    /// is not joined yet.
    virtual service_result<conference_info> create(const conference_options& options) = 0;

    /// Joins a conference and makes it the current one. Resolves with the current conference
    /// information once joined; fails when no session is open or a conference is already
    /// current.
    virtual service_result<conference_info> join(const conference_info& conference,
                                                 const join_options& options) = 0;

    /// Joins a conference as a listener, receiving only. Resolves as `join` does.
    virtual service_result<conference_info> listen(const conference_info& conference,
                                                   const listen_options& options) = 0;

    /// Leaves the current conference. Resolves once it is left.
    virtual service_result<void> leave() = 0;

    /// Sends a message to the participants of the joined conference.
    virtual service_result<void> send(const std::string& message) = 0;

    /// Mutes or unmutes the local participant's audio.
    virtual service_result<void> mute(bool muted) = 0;

    /// Mutes or unmutes a remote participant for everyone.
    virtual service_result<void> remote_mute(bool muted, const std::string& participant_id) = 0;

    /// Mutes or unmutes the local audio output.
    virtual service_result<void> mute_output(bool muted) = 0;

    /// Applies a batch of spatial audio changes in order. Fails with
    /// `spatial_placement_exception` when a value is not acceptable.
    virtual service_result<void> update_spatial_audio_configuration(
        spatial_audio_batch_update&& batch) = 0;

    /// Places one participant in the scene.
    virtual service_result<void> set_spatial_position(const std::string& participant_id,
                                                      const spatial_position& position) = 0;

    /// Turns the local participant.
    virtual service_result<void> set_spatial_direction(const spatial_direction& direction) = 0;

    /// Sets the scale and the axes of the scene.
    virtual service_result<void> set_spatial_environment(const spatial_scale& scale,
                                                         const spatial_position& forward,
                                                         const spatial_position& up,
                                                         const spatial_position& right) = 0;

    /// Resolves with the current conference.
    virtual service_result<conference_info> get_current_conference() const = 0;

    /// Declines an invitation to a conference.
    virtual service_result<void> decline_invitation(const std::string& conference_id) = 0;

    /// Resolves with the audio level of one participant of the joined conference.
    virtual service_result<float> get_audio_level(const std::string& participant_id) = 0;

    /// Resolves with the audio levels of the participants of the joined conference.
    virtual service_result<std::vector<audio_level>> get_all_audio_levels() = 0;

    /// Registers a handler of one event type. The result completes on the SDK thread once the
    /// handler is registered; from then on it receives every event of its type, until
    /// `event_handler_connection::disconnect`. Registering needs no session or conference.
    virtual connection_result add_event_handler(
        event_handler<conference_status_updated>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<participant_added>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<participant_updated>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<active_speaker_change>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<video_track_added>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<video_track_removed>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<audio_track_added>&& handler) = 0;
    virtual connection_result add_event_handler(event_handler<audio_track_removed>&& handler) = 0;
    /// The media engine reported a codec error; the library leaves the conference.
    virtual connection_result add_event_handler(event_handler<hmx_error_exception>&& handler) = 0;
    /// The peer connection failed; the library leaves the conference.
    virtual connection_result add_event_handler(
        event_handler<peer_connection_failed_exception>&& handler) = 0;
    virtual connection_result add_event_handler(
        event_handler<conference_message_received>&& handler) = 0;
    /// Invitation handlers run in a task of their own, after the library stored the invitation.
    virtual connection_result add_event_handler(
        event_handler<conference_invitation_received>&& handler) = 0;

protected:
    // Part of the library object: never deleted through this interface.
    ~conference() = default;
};

}  // namespace zarvo::parla::services
