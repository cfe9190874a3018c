/*
 * Turns the application's options into the request bodies that create, join, listen and demo hand
 * to the session or the conference object. The three join bodies start from one set of defaults,
 * which the participant and listener variants then overwrite with the connection options. The
 * builders work from their arguments alone, so join and listen can run them before posting to the
 * library, while create and demo run them inside the posted task.
 */
#include "public/nuvik/sdk_impl_conference_commands.hpp"

#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/rest/json/enum_string_map.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "internal/nuvik/rest/messages/public_enum_texts.hpp"

namespace zarvo::parla {

namespace {

constexpr int default_max_video_forwarding = 25;

/// What every join body holds before the options are applied.
nuvik::JoinConferenceCommand base_join_command(participant_type type, bool audio, bool video) {
    nuvik::JoinConferenceCommand command;
    command.sync = true;
    command.options.forwardingStrategy = true;
    command.options.maxVideoForwarding = default_max_video_forwarding;
    command.options.spatialAudio = false;
    command.options.constraints.audio = audio;
    command.options.constraints.video = video;
    command.options.noVideoForwarding = false;
    command.options.supportedSpatialAudioStyles = nuvik::EnumHelper<spatial_audio_style>::values();
    command.options.simulcast = false;
    // join_internal reads this type back: a listener skips the step that sets the audio capture
    // mode.
    command.user.type = type;
    command.sdp_version = "SDP_V6";
    return command;
}

// Overwrites three of the defaults, so it must run after base_join_command and before any override
// of the video limit.
void set_connection_options(nuvik::JoinConferenceCommand& command,
                            const services::conference::connection_options& connection) {
    // An absent limit gives 25, while an explicit 0 stays 0; -1 is logged and still goes out as
    // -1.
    int max_video_forwarding = default_max_video_forwarding;
    if (connection.max_video_forwarding) {
        max_video_forwarding = *connection.max_video_forwarding;
        if (max_video_forwarding < 0) {
            NUVIK_LOG_WARNING << "Max VFS set to " << max_video_forwarding
                              << " - backend will treat as 0";
        }
    }
    command.options.maxVideoForwarding = max_video_forwarding;
    command.options.spatialAudio = connection.spatial_audio;
    command.options.simulcast = connection.simulcast;
}

}  // namespace

nuvik::CreateConferenceCommand make_create_command(
    const services::conference::conference_options& options) {
    nuvik::CreateConferenceCommand command;
    command.alias = options.alias;
    if (options.spatial_audio_style != spatial_audio_style::disabled) {
        command.params.spatialAudioStyle = options.spatial_audio_style;
    }
    command.params.veltoVoice = options.velto_voice;
    command.params.videoCodec = options.video_codec;
    command.params.ttl = 0;
    command.params.stats = options.stats;
    command.params.rtcpMode = nuvik::RtcpMode::average;
    command.params.pinCode = nuvik::secret<int>(0);
    command.params.liveRecording = false;
    return command;
}

nuvik::JoinConferenceCommand make_join_command(const services::conference::join_options& options) {
    nuvik::JoinConferenceCommand command = base_join_command(
        participant_type::user, options.constraints.audio, options.constraints.video);
    set_connection_options(command, options.connection);
    // Must follow the connection options, which would otherwise put the limit back: a requested 4
    // with this flag ends as 0.
    if (options.no_video_forwarding) {
        command.options.maxVideoForwarding = 0;
        command.options.noVideoForwarding = true;
    }
    return command;
}

nuvik::JoinConferenceCommand make_listen_command(
    const services::conference::listen_options& options) {
    nuvik::JoinConferenceCommand command =
        base_join_command(participant_type::listener, false, false);
    // A listener's video limit, spatial audio and simulcast still come from its options.
    set_connection_options(command, options.connection);
    return command;
}

nuvik::JoinConferenceCommand make_demo_join_command(bool spatial_audio) {
    // No connection options are applied here, so simulcast stays off.
    nuvik::JoinConferenceCommand command = base_join_command(participant_type::user, true, true);
    command.options.spatialAudio = spatial_audio;
    return command;
}

}  // namespace zarvo::parla
