#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarvo/parla/media_engine_data.hpp"

/// Session events that an engine instance reports to its listener, besides the track events of
/// media_engine_records.hpp. Every text names the peer connection first: the session id the
/// engine gives each peer connection it creates.
namespace zarvo::parla::internal {

/// A peer connection was created.
struct session_created {
    std::string session_id;
};

/// The local ICE candidates of a peer connection have all been gathered.
struct ice_gathering_complete {
    std::string session_id;
    std::vector<ice_candidate> candidates;
};

/// A peer connection failed or lost its connectivity.
struct session_error {
    /// `kind` of a connection that was lost and may come back.
    static constexpr std::int32_t disconnected = 0;
    /// `kind` of a connection that failed for good.
    static constexpr std::int32_t failed = 1;

    std::string session_id;
    std::string description;
    std::int32_t kind = disconnected;
};

/// The HMX voice codec failed.
struct hmx_error {
    std::string session_id;
    std::string description;
};

/// The ICE connection state of a peer connection changed.
struct peer_connection_status_changed {
    static constexpr std::int32_t checking = 1;
    static constexpr std::int32_t connected = 2;
    static constexpr std::int32_t failed = 4;
    static constexpr std::int32_t disconnected = 5;
    static constexpr std::int32_t closed = 6;

    std::string session_id;
    std::int32_t status = 0;
};

}  // namespace zarvo::parla::internal
