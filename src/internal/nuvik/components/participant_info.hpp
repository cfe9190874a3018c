#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "zarvo/parla/participant_info.hpp"

namespace nuvik {

struct ParticipantAdded;
struct ParticipantUpdated;

/// The conference's record of one participant, kept in its participant map under the
/// participant id. The first six members are those of the public `zarvo::parla::participant_info`,
/// in its order and with its types, so a record is copied into the public one member by member.
///
/// Whether the participant sends audio and whether it is heard here follow one rule
/// (`calculate_audible_locally_state`) from the service's "audio" flag, the status and the
/// stopped-locally flag. Everything here is plain data work: the conference announces the
/// changes.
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

    /// An empty record, with nothing known.
    participant_info() = default;
    /// A record built from the first push that names the participant; `local` when the
    /// participant is the conference's own user. A local record starts as sending audio and is
    /// never audible; a remote one is both exactly when the push says "audio".
    participant_info(const ParticipantAdded& push, bool local);
    participant_info(const ParticipantUpdated& push, bool local);

    /// Takes a later push's values: the type, status, name and audio flag, and the voice id,
    /// external id and avatar url, each of which becomes absent when the push lacks it. The id,
    /// the local flag, the stopped-locally flag and the audio level stay. Then applies the rule.
    void update(const ParticipantUpdated& push);

    /// The rule: a participant that left or failed ("LEFT", "ERROR") is no longer stopped
    /// locally; the local participant sends audio unless stopped locally and is never audible; a
    /// remote one is audible when it sends audio and is not stopped locally.
    void calculate_audible_locally_state();

    /// Sets the stopped-locally flag, then applies the rule, which clears the flag again at once
    /// for a participant that left or failed.
    void stop_local_audio(bool stopped);

    /// Whether the participant's audio already is where a remote start (`start` true) or stop
    /// would take it, so that nothing needs to be asked of the service.
    bool remote_audio_is(bool start) const noexcept { return start != stopped_locally; }

    /// The public record: the first six members, copied one to one.
    zarvo::parla::participant_info public_record() const;
};

/// A conference's participants by participant id.
using participant_map = std::unordered_map<std::string, participant_info>;

/// Whether a push names the conference's own user: exact comparison of the ids.
inline bool is_local_participant(const std::string& pushed_user_id,
                                 const std::string& conference_user_id) noexcept {
    return pushed_user_id == conference_user_id;
}

/// Stores a "ParticipantAdded" push. A participant not in the map yet gets a record built from
/// the push; one already there keeps every value it has and ignores the push's, and a remote
/// participant's stop for this side is lifted (the local user's own stop stays: only starting
/// its audio lifts it). Gives the stored record, which the caller announces as added.
participant_info& record_participant_added(participant_map& participants,
                                           const ParticipantAdded& push,
                                           const std::string& conference_user_id);

/// Stores a "ParticipantUpdated" push: updates the participant's record, or builds one when the
/// map does not hold the participant yet. Gives the stored record, which the caller announces as
/// updated (never as added, even when it was just built).
participant_info& record_participant_updated(participant_map& participants,
                                             const ParticipantUpdated& push,
                                             const std::string& conference_user_id);

}  // namespace nuvik
