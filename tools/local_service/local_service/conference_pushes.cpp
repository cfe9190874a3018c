/*
 * Builds the JSON objects of pushed messages and leaves the sending to its callers. Each builder
 * returns a new object by value and keeps no state, so the calls need no order. The created,
 * ended, joined, left and active-participants notifications nest the conference under "conference"
 * through shared helpers, while the status notification and the conference message keep their
 * conference fields at the top level. Participants get the same shape wherever they appear,
 * because participant_entry makes them all.
 */
#include "local_service/conference_pushes.hpp"

#include <boost/json/array.hpp>

namespace local_service {

namespace json = boost::json;

namespace {

// An absent value leaves the key out altogether instead of writing null. A value that is present
// but empty is still written, as "".
void set_if_given(json::object& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
        object[key] = *value;
    }
}

json::object participant_entry(const notified_participant& participant) {
    json::object entry{{"userId", participant.id},
                       {"participantStatus", participant.status},
                       {"participantType", participant.type}};
    set_if_given(entry, "externalId", participant.external_id);
    set_if_given(entry, "externalName", participant.name);
    return entry;
}

// Keeps the order of the vector. No participants give an empty array, so the key that holds the
// list is still there with [].
json::array participant_list(const std::vector<notified_participant>& participants) {
    json::array list;
    for (const notified_participant& each : participants) {
        list.push_back(participant_entry(each));
    }
    return list;
}

json::object conference_entry(const std::string& conference_id, const std::string& alias) {
    return json::object{{"confId", conference_id}, {"confAlias", alias}};
}

json::object about_conference(const char* type, const std::string& conference_id,
                              const std::string& alias) {
    return json::object{{"type", type}, {"conference", conference_entry(conference_id, alias)}};
}

json::object about_participant(const char* type, const std::string& conference_id,
                               const std::string& alias, const notified_participant& participant) {
    json::object push = about_conference(type, conference_id, alias);
    // Sits beside "conference" at the top level, not inside it.
    push["participant"] = participant_entry(participant);
    return push;
}

}  // namespace

json::object invitation_naming_no_conference(bool with_key, const invitation_options& options) {
    // Starts from the complete invitation and touches just this one key, so a later change to
    // invitation_received carries over to both variants.
    json::object push = invitation_received(options);
    if (with_key) {
        push["conferenceId"] = "";
    } else {
        push.erase("conferenceId");
    }
    return push;
}

json::object conference_message_received(const std::string& conference_id,
                                         const service_participant& sender,
                                         const std::string& message) {
    // The required keys here use underscores, "conference_id" and "user_id", while the optional
    // ones below are in camel case. The nested notifications name the conference "confId" instead,
    // so the spellings cannot be swapped between builders.
    json::object push{{"type", "ConferenceMessageReceived"},
                      {"conference_id", conference_id},
                      {"user_id", sender.id},
                      {"name", sender.name},
                      {"message", message}};
    set_if_given(push, "externalId", sender.external_id);
    set_if_given(push, "avatarUrl", sender.avatar_url);
    return push;
}

json::object conference_status_notification(const std::optional<std::string>& conference_id,
                                            const std::string& alias,
                                            const std::vector<notified_participant>& participants) {
    // "live" is derived from the list and cannot disagree with it: one participant gives true, an
    // empty vector gives false with "participants" as []. "startTimestamp" is 0 in both cases.
    json::object push{{"type", "ConferenceStatusNotification"},
                      {"confAlias", alias},
                      {"live", !participants.empty()},
                      {"startTimestamp", 0},
                      {"participants", participant_list(participants)}};
    set_if_given(push, "confId", conference_id);
    return push;
}

json::object conference_created_notification(const std::string& conference_id,
                                             const std::string& alias) {
    return about_conference("ConferenceCreatedNotification", conference_id, alias);
}

json::object conference_ended_notification(const std::string& conference_id,
                                           const std::string& alias) {
    return about_conference("ConferenceEndedNotification", conference_id, alias);
}

json::object participant_joined_notification(const std::string& conference_id,
                                             const std::string& alias,
                                             const notified_participant& participant) {
    return about_participant("ParticipantJoinedNotification", conference_id, alias, participant);
}

json::object participant_left_notification(const std::string& conference_id,
                                           const std::string& alias,
                                           const notified_participant& participant) {
    return about_participant("ParticipantLeftNotification", conference_id, alias, participant);
}

json::object active_participants_event(const std::string& conference_id, const std::string& alias,
                                       const std::vector<notified_participant>& participants) {
    // The count and the list come from the same vector, so three participants give 3 beside three
    // entries. The cast makes the JSON number a signed 64-bit one, where a plain size_t would be
    // stored as unsigned.
    return json::object{{"type", "ActiveParticipantsEvent"},
                        {"thirdPartyId", ""},
                        {"conference", conference_entry(conference_id, alias)},
                        {"participantCount", static_cast<std::int64_t>(participants.size())},
                        {"participants", participant_list(participants)}};
}

}  // namespace local_service
