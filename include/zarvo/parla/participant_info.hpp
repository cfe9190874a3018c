#pragma once

#include <optional>
#include <string>

namespace zarvo::parla {

/// The role of a participant in a conference.
enum class participant_type : int {
    user = 0,
    listener = 1,
    speaker = 2,
    pstn = 3,
    mixer = 4,
    hmxs = 5,
    none = 6,
    robot = 7,
    robot_speaker = 8,
    robot_listener = 9,
    robot_pstn = 10,
    robot_mixer = 11,
    robot_none = 12,
};

/// Where a participant stands in a conference.
enum class participant_status : int {
    reserved = 0,
    connecting = 1,
    on_air = 2,
    decline = 3,
    inactive = 4,
    left = 5,
    warning = 6,
    error = 7,
};

/// A participant of a conference.
struct participant_info {
    /// The descriptive part of a participant. The member `info` below hides this name inside
    /// `participant_info`; name the type as `struct participant_info::info`.
    struct info {
        std::optional<std::string> name;         ///< display name
        std::optional<std::string> external_id;  ///< the application's own id for the user
        std::optional<std::string> avatar_url;   ///< address of the user's picture
    };

    std::string user_id;  ///< the service's participant id
    std::optional<participant_type> type;
    std::optional<participant_status> status;
    struct info info;
    std::optional<bool> is_sending_audio;  ///< whether the participant sends audio
    std::optional<bool> audible_locally;   ///< whether the participant is heard locally
};

}  // namespace zarvo::parla
