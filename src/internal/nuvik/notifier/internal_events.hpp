#pragma once

#include <string>

namespace nuvik {

class telemetry_stats_factory;

/// A conference's media has shut down after the service destroyed the conference, or after the
/// user's own participant moved to another session.
struct conference_media_destroyed {
    std::string conference_id;
    std::string conference_alias;
    bool destroyed_by_server = false;  ///< true: the service destroyed it; false: moved away
};

/// The session re-created its WebSocket; `reason` is the text the previous connection ended with.
struct signaling_channel_restored {
    std::string reason;
};

/// A conference's statistics factory appeared (set) or is about to go (null).
struct conference_telemetry_event {
    std::string conference_id;
    telemetry_stats_factory* stats_factory = nullptr;  ///< not owned
};

}  // namespace nuvik
