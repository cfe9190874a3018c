/*
 * Supplies the JSON texts of enumerations declared in the public headers, by specializing the same
 * `EnumStringMap` template that serves the protocol's own ones. `value_converter` reaches the
 * tables through `EnumHelper`, so a source that reads or writes one of these types needs its
 * specialization visible first. The numeric values are set in the public headers; an enumerator
 * added there without a row here has no text, and writing it throws.
 */
#pragma once

#include "internal/nuvik/rest/json/enum_string_map.hpp"
#include "internal/nuvik/rest/json/meta_string.hpp"
#include "zarvo/parla/conference_info.hpp"
#include "zarvo/parla/notification_subscription.hpp"
#include "zarvo/parla/participant_info.hpp"
#include "zarvo/parla/spatial_audio.hpp"

// Wire texts of the public enumerations that travel in JSON. Rows stand in the order in which
// texts are compared; that order is not always the order of the values (participant types).

namespace nuvik {

// Used both ways: the join body sends a vector of supported styles, and the reply's metadata holds
// an optional one. A null there reads as an empty optional, which is distinct from `disabled`.
template <>
struct EnumStringMap<zarvo::parla::spatial_audio_style> {
    using style = zarvo::parla::spatial_audio_style;
    using name = BOOST_METAPARSE_STRING("SpatialAudioStyle");
    static constexpr EnumStringRow<style> map[] = {
        {"disabled", style::disabled},
        {"individual", style::individual},
        {"shared", style::shared},
    };
};

template <>
struct EnumStringMap<zarvo::parla::participant_status> {
    using status = zarvo::parla::participant_status;
    using name = BOOST_METAPARSE_STRING("ParticipantStatus");
    // A participant's "status" is not optional, so null records an error and yields the value
    // numbered 0, whichever enumerator the public header gives that number.
    static constexpr EnumStringRow<status> map[] = {
        {"RESERVED", status::reserved}, {"CONNECTING", status::connecting},
        {"ON_AIR", status::on_air},     {"DECLINE", status::decline},
        {"INACTIVE", status::inactive}, {"LEFT", status::left},
        {"WARNING", status::warning},   {"ERROR", status::error},
    };
};

template <>
struct EnumStringMap<zarvo::parla::participant_type> {
    using type = zarvo::parla::participant_type;
    using name = BOOST_METAPARSE_STRING("ParticipantType");
    // Each robot type has a full text of its own; none is built from a prefix at run time. `user`
    // and `hmxs` have no "ROBOT_" counterpart, and plain "ROBOT" is a separate type.
    static constexpr EnumStringRow<type> map[] = {
        {"USER", type::user},
        {"SPEAKER", type::speaker},
        {"LISTENER", type::listener},
        {"PSTN", type::pstn},
        {"MIXER", type::mixer},
        {"HMXS", type::hmxs},
        {"NONE", type::none},
        {"ROBOT", type::robot},
        {"ROBOT_SPEAKER", type::robot_speaker},
        {"ROBOT_LISTENER", type::robot_listener},
        {"ROBOT_PSTN", type::robot_pstn},
        {"ROBOT_MIXER", type::robot_mixer},
        {"ROBOT_NONE", type::robot_none},
    };
};

/// Written under the diagnostic name "Permissions", not the public enumeration's name.
template <>
struct EnumStringMap<zarvo::parla::conference_access_permissions> {
    using permission = zarvo::parla::conference_access_permissions;
    using name = BOOST_METAPARSE_STRING("Permissions");
    // Invitations send these as a vector in each external profile. With no permissions the key is
    // left out, so an empty list is not written as `[]`.
    static constexpr EnumStringRow<permission> map[] = {
        {"INVITE", permission::invite},
        {"JOIN", permission::join},
        {"SEND_AUDIO", permission::send_audio},
        {"SEND_VIDEO", permission::send_video},
        {"SHARE_SCREEN", permission::share_screen},
        {"SHARE_VIDEO", permission::share_video},
        {"SHARE_FILE", permission::share_file},
        {"SEND_MESSAGE", permission::send_message},
        {"RECORD", permission::record},
        {"STREAM", permission::stream},
        {"KICK", permission::kick},
        {"UPDATE_PERMISSIONS", permission::update_permissions},
    };
};

template <>
struct EnumStringMap<zarvo::parla::video_codec> {
    using codec = zarvo::parla::video_codec;
    using name = BOOST_METAPARSE_STRING("CreateConferenceCommand::Params::VideoCodec");
    static constexpr EnumStringRow<codec> map[] = {
        {"H264", codec::h264},
        {"VP8", codec::vp8},
    };
};

template <>
struct EnumStringMap<zarvo::parla::notification_subscription_type> {
    using type = zarvo::parla::notification_subscription_type;
    using name = BOOST_METAPARSE_STRING("NotificationSubscriptionType");
    // Texts cannot be derived from the enumerator names: `active_participants` has no
    // `conference_` prefix, yet its text is "Conference.ActiveParticipants".
    static constexpr EnumStringRow<type> map[] = {
        {"Conference.Created", type::conference_created},
        {"Conference.Ended", type::conference_ended},
        {"Participant.Joined", type::participant_joined},
        {"Participant.Left", type::participant_left},
        {"Conference.ActiveParticipants", type::active_participants},
    };
};

}  // namespace nuvik
