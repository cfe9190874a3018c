/*
 * Keeps the record of each conference participant, built from the service's pushes and merged with
 * what was stopped on this side. Whatever changes the status, the audio flag or the local stop
 * ends in one recalculation, which derives the flags that depend on them. The two record functions
 * at the end find or create the map entry for a push, and whether an entry is the local user is
 * settled when it is created.
 */
#include "internal/nuvik/components/participant_info.hpp"

#include <utility>

#include "internal/nuvik/rest/messages/push_messages.hpp"

namespace nuvik {

namespace {

using zarvo::parla::participant_status;

/// Both pushes carry the members a record is built from under the same names.
template <class Push>
void build_from(participant_info& record, const Push& push, bool local) {
    record.participant_id = push.user_id;
    record.type = field_value(push.participantType);
    record.status = field_value(push.status);
    record.info.name = std::string(push.name);
    record.info.external_id = field_value(push.externalId);
    record.info.avatar_url = field_value(push.avatarUrl);
    record.voice_id = field_value(push.veltoVoiceId);
    record.sending_audio = static_cast<bool>(push.audio);
    // For the local user this false is final, since the recalculation leaves the flag alone; for
    // others it is derived again below.
    record.audible_locally = local ? false : static_cast<bool>(push.audio);
    record.audio_level = 0.0F;
    record.stopped_locally = false;
    record.local = local;
    // With no stop set, a new local record comes out as sending audio even if the push says it is
    // not.
    record.calculate_audible_locally_state();
}

}  // namespace

participant_info::participant_info(const ParticipantAdded& push, bool local) {
    build_from(*this, push, local);
}

participant_info::participant_info(const ParticipantUpdated& push, bool local) {
    build_from(*this, push, local);
}

// The local stop is not touched here, so a remote participant silenced on this side stays silent
// through later updates while its status is neither left nor error.
void participant_info::update(const ParticipantUpdated& push) {
    voice_id = field_value(push.veltoVoiceId);
    info.external_id = field_value(push.externalId);
    info.avatar_url = field_value(push.avatarUrl);
    type = field_value(push.participantType);
    status = field_value(push.status);
    info.name = std::string(push.name);
    sending_audio = static_cast<bool>(push.audio);
    // Must come last, as it reads the status and audio flag just stored.
    calculate_audible_locally_state();
}

void participant_info::calculate_audible_locally_state() {
    // The end of a participation lifts the stop, so someone who comes back through a later update
    // is heard again.
    if (status == participant_status::left || status == participant_status::error) {
        stopped_locally = false;
    }
    if (local) {
        // The local user's own stop decides whether it sends audio, whatever the service last
        // said; it never hears itself.
        sending_audio = !stopped_locally;
    } else {
        audible_locally = stopped_locally ? false : sending_audio;
    }
}

void participant_info::stop_local_audio(bool stopped) {
    // For a remote participant this changes only whether it is heard here; for the local user it
    // changes whether audio counts as sent.
    stopped_locally = stopped;
    calculate_audible_locally_state();
}

zarvo::parla::participant_info participant_info::public_record() const {
    zarvo::parla::participant_info record;
    record.user_id = participant_id;
    record.type = type;
    record.status = status;
    record.info = info;
    record.is_sending_audio = sending_audio;
    record.audible_locally = audible_locally;
    return record;
}

participant_info& record_participant_added(participant_map& participants,
                                           const ParticipantAdded& push,
                                           const std::string& conference_user_id) {
    const std::string& id = push.user_id;
    auto found = participants.find(id);
    if (found == participants.end()) {
        found =
            participants
                .emplace(id, participant_info(push, is_local_participant(id, conference_user_id)))
                .first;
    }
    // Added again, a remote participant is heard here again. The local user's own stop stands
    // until its audio is started: the push says nothing about what it sends.
    if (!found->second.local) {
        // An entry that already existed takes nothing else from the push; its name and status wait
        // for an update.
        found->second.stop_local_audio(false);
    }
    return found->second;
}

participant_info& record_participant_updated(participant_map& participants,
                                             const ParticipantUpdated& push,
                                             const std::string& conference_user_id) {
    const std::string& id = push.user_id;
    auto found = participants.find(id);
    if (found == participants.end()) {
        // An update for an unknown participant creates the entry, so it does not depend on an
        // earlier add.
        return participants
            .emplace(id, participant_info(push, is_local_participant(id, conference_user_id)))
            .first->second;
    }
    found->second.update(push);
    return found->second;
}

}  // namespace nuvik
