#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zarvo/parla/participant_info.hpp"
#include "zarvo/parla/spatial_audio.hpp"

namespace zarvo::parla {

/// The life of a conference as the conference service announces it.
enum class conference_status : int {
    creating = 0,   ///< create or demo started; no conference id yet
    created = 1,    ///< the conference object exists
    joining = 2,    ///< a join is starting
    joined = 3,     ///< the join finished; in-call operations work
    leaving = 4,    ///< a leave was requested or forced
    left = 5,       ///< the leave finished, or the own participant moved to another session
    destroyed = 6,  ///< removed after a leave, or destroyed by the service
    error = 7,      ///< a join or a leave failed
};

/// What a participant may do in a conference.
enum class conference_access_permissions : int {
    invite = 0,
    join = 1,
    send_audio = 2,
    send_video = 3,
    share_screen = 4,
    share_video = 5,
    share_file = 6,
    send_message = 7,
    record = 8,
    stream = 9,
    kick = 10,
    update_permissions = 11,
};

/// The video codec a new conference uses.
enum class video_codec : int {
    h264 = 0,
    vp8 = 1,
};

/// A conference.
struct conference_info {
    std::string id;                    ///< conference id
    std::optional<std::string> alias;  ///< conference alias
    bool is_new = false;               ///< the service created the conference for this request
    conference_status status = conference_status::creating;
    /// Kept as the application gave it.
    std::vector<conference_access_permissions> permissions;
    /// Participants by participant id; kept up to date for the current conference.
    std::unordered_map<std::string, participant_info> participants;
    /// Set when a join finished.
    std::optional<zarvo::parla::spatial_audio_style> spatial_audio_style;
};

}  // namespace zarvo::parla
