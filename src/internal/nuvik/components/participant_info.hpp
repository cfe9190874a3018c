#pragma once

#include <optional>
#include <string>

#include "zarvo/parla/participant_info.hpp"

namespace nuvik {

/// The conference's record of one participant, kept in its participant map under the
/// participant id. The first six members are those of the public `zarvo::parla::participant_info`,
/// in its order and with its types, so a record is copied into the public one member by member.
struct participant_info {
    std::string participant_id;
    std::optional<zarvo::parla::participant_type> type;
    std::optional<zarvo::parla::participant_status> status;
    struct zarvo::parla::participant_info::info info;
    std::optional<bool> sending_audio;
    std::optional<bool> audible_locally;
    /// The participant's voice id in conferences with the HMX voice codec; never made public.
    std::optional<std::string> voice_id;
    /// The last level the media engine reported.
    float audio_level = 0.0F;
    /// Local participant: its audio was stopped here. Remote participant: its audio was stopped
    /// for this side only.
    bool stopped_locally = false;
    /// The participant is the local user.
    bool local = false;
};

}  // namespace nuvik
