#pragma once

#include <string>
#include <vector>

#include "zarvo/parla/conference_info.hpp"
#include "zarvo/parla/participant_info.hpp"

/// Event records of the conference service. Handlers registered with
/// `services::conference::add_event_handler` receive them on the SDK thread.
namespace zarvo::parla {

/// The current conference changed its status.
struct conference_status_updated {
    conference_status status = conference_status::creating;
    /// Empty for `creating` and for a failed leave.
    std::string conference_id;
};

/// A participant entered a conference.
struct participant_added {
    participant_info participant;
    std::string conference_id;
};

/// A participant of a conference changed.
struct participant_updated {
    participant_info participant;
    std::string conference_id;
};

/// The speaking participants of a conference changed; raised only when the list differs from
/// the previous one.
struct active_speaker_change {
    std::string conference_id;
    std::vector<std::string> active_speakers;  ///< participant ids, in the service's order
};

/// A message arrived in the current, joined conference.
struct conference_message_received {
    std::string conference_id;
    std::string user_id;  ///< the sender's participant id
    /// The sender's name, external id and avatar address as the message carries them.
    struct participant_info::info sender_info;
    std::string message;
};

/// An invitation to a conference arrived.
struct conference_invitation_received {
    std::string conference_id;
    std::string conference_alias;
    /// The inviter's nickname as name, external id and avatar address.
    struct participant_info::info sender_info;
};

}  // namespace zarvo::parla
