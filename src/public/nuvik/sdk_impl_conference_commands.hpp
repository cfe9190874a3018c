#pragma once

#include "internal/nuvik/rest/messages/conference_requests.hpp"
#include "internal/nuvik/rest/messages/session_requests.hpp"
#include "zarvo/parla/services/conference.hpp"

namespace zarvo::parla {

// The request bodies that the conference operations build from the application's options.

/// The create body: "alias" only when the options carry one, "spatialAudioStyle" only when it
/// is not disabled, "ttl" 0, "rtcpMode" average, "pinCode" 0, no live recording, no MCU list.
nuvik::CreateConferenceCommand make_create_command(
    const services::conference::conference_options& options);

/// The join body of a participant (`join`). A negative max video forwarding is logged as a
/// warning on the calling thread and sent unchanged; the engine flag then forces 0.
nuvik::JoinConferenceCommand make_join_command(const services::conference::join_options& options);

/// The join body of a listener (`listen`): no media constraints, no engine flag.
nuvik::JoinConferenceCommand make_listen_command(
    const services::conference::listen_options& options);

/// The join body of the demo: both media, 25 forwarded videos, spatial audio as asked.
nuvik::JoinConferenceCommand make_demo_join_command(bool spatial_audio);

}  // namespace zarvo::parla
