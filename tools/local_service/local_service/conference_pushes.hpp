#pragma once

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

#include "local_service/messages.hpp"

// Pushed messages beyond the plain builders of messages.hpp: the messages and subscription
// notifications of the scripted conference, and malformed variants a client must survive.

namespace local_service {

/// "InvitationReceivedEvent" that names no conference: "conferenceId" empty, or (`with_key`
/// false) left out altogether. Everything else as `invitation_received(options)`.
boost::json::object invitation_naming_no_conference(bool with_key,
                                                    const invitation_options& options = {});

/// "ConferenceMessageReceived": `message` sent to the conference by `sender`.
boost::json::object conference_message_received(const std::string& conference_id,
                                                const service_participant& sender,
                                                const std::string& message);

/// A participant as the subscription notifications name it: its id, external id and name,
/// status and type.
struct notified_participant {
    std::string id;
    std::optional<std::string> external_id;
    std::optional<std::string> name;
    std::string status = "ON_AIR";
    std::string type = "USER";
};

/// "ConferenceStatusNotification" for the conference of `alias` (no "confId" when it has
/// none yet), live while it has participants.
boost::json::object conference_status_notification(
    const std::optional<std::string>& conference_id, const std::string& alias,
    const std::vector<notified_participant>& participants);
/// "ConferenceCreatedNotification".
boost::json::object conference_created_notification(const std::string& conference_id,
                                                    const std::string& alias);
/// "ConferenceEndedNotification".
boost::json::object conference_ended_notification(const std::string& conference_id,
                                                  const std::string& alias);
/// "ParticipantJoinedNotification".
boost::json::object participant_joined_notification(const std::string& conference_id,
                                                    const std::string& alias,
                                                    const notified_participant& participant);
/// "ParticipantLeftNotification".
boost::json::object participant_left_notification(const std::string& conference_id,
                                                  const std::string& alias,
                                                  const notified_participant& participant);
/// "ActiveParticipantsEvent", with the participants counted.
boost::json::object active_participants_event(
    const std::string& conference_id, const std::string& alias,
    const std::vector<notified_participant>& participants);

}  // namespace local_service
