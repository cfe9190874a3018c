// The conference's participant records: how the two participant pushes build and refresh them,
// the rule that says whether a participant sends audio and is heard here, and the public record.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/nuvik/components/participant_info.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"

namespace {

using nuvik::participant_info;
using nuvik::participant_map;
using nuvik::ParticipantAdded;
using nuvik::ParticipantUpdated;
using zarvo::parla::participant_status;
using zarvo::parla::participant_type;

// The id the map helpers are given as the conference's own user. A pushed value left at its
// default id "P" is therefore a remote participant.
const std::string kUser = "U";

/// What a participant push says, with the values the pushes carry for an ordinary participant.
struct pushed {
    std::string id = "P";
    participant_status status = participant_status::on_air;
    participant_type type = participant_type::user;
    std::string name = "Paula";
    std::optional<std::string> external_id;
    std::optional<std::string> avatar_url;
    std::optional<std::string> voice_id;
    bool audio = true;
};

// The two pushes are separate types with the same member names, so one template fills both and a
// test can run the same values through either. Optionals left empty in the values stay empty in
// the push.
template <class Push>
Push push_of(const pushed& values) {
    Push push;
    push.user_id = values.id;
    push.status = values.status;
    push.participantType = values.type;
    push.name = values.name;
    push.externalId = values.external_id;
    push.avatarUrl = values.avatar_url;
    push.veltoVoiceId = values.voice_id;
    push.audio = values.audio;
    return push;
}

ParticipantAdded added(const pushed& values) {
    return push_of<ParticipantAdded>(values);
}
ParticipantUpdated updated(const pushed& values) {
    return push_of<ParticipantUpdated>(values);
}

/// The audio side of a record: sending audio, audible locally (absent shows as '-'), stopped
/// locally.
struct audio_state {
    std::optional<bool> sending;
    std::optional<bool> audible;
    bool stopped = false;

    // An empty optional equals only another empty one, so an unknown state does not pass for
    // false.
    bool operator==(const audio_state& other) const {
        return sending == other.sending && audible == other.audible && stopped == other.stopped;
    }
};

// GoogleTest finds this operator through the type's namespace and uses it to print both sides of a
// failed comparison.
std::ostream& operator<<(std::ostream& out, const audio_state& state) {
    const auto flag = [](const std::optional<bool>& value) {
        return !value ? "-" : (*value ? "true" : "false");
    };
    return out << "{sending " << flag(state.sending) << ", audible " << flag(state.audible)
               << ", stopped " << (state.stopped ? "true" : "false") << "}";
}

// The order is sending, audible, stopped, as in the rows' braces: {true, false, true} is a
// participant that sends audio but is stopped here and so not heard.
audio_state audio_of(const participant_info& record) {
    return {record.sending_audio, record.audible_locally, record.stopped_locally};
}

// The rows turn on these four. A local stop lasts while the status is on_air or warning, and does
// not last once it is left or error.
const participant_status kOnAir = participant_status::on_air;
const participant_status kLeft = participant_status::left;
const participant_status kError = participant_status::error;
const participant_status kWarning = participant_status::warning;

// A new record starts with no local stop, and the status does not alter its audio: a remote
// participant that has already left, pushed with audio, still gives {true, true, false}.
TEST(ParticipantRecord, BuildingFollowsTheAudioFlagExceptForTheLocalUser) {
    struct row {
        const char* name;
        bool local;
        bool audio;
        participant_status status;
        audio_state expected;
    };
    const row rows[] = {
        {"remote with audio", false, true, kOnAir, {true, true, false}},
        {"remote without audio", false, false, kOnAir, {false, false, false}},
        {"remote that left", false, true, kLeft, {true, true, false}},
        // The local user sends audio until it stops it here, and never hears itself.
        {"local with audio", true, true, kOnAir, {true, false, false}},
        {"local without audio", true, false, kOnAir, {true, false, false}},
        {"local in error", true, false, kError, {true, false, false}},
    };
    for (const row& each : rows) {
        pushed values;
        values.audio = each.audio;
        values.status = each.status;
        // Both pushes build the same record.
        const participant_info records[] = {participant_info(added(values), each.local),
                                            participant_info(updated(values), each.local)};
        for (const participant_info& record : records) {
            SCOPED_TRACE(each.name);
            EXPECT_EQ(audio_of(record), each.expected);
            EXPECT_EQ(record.local, each.local);
            // The level starts at zero because no push value sets it.
            EXPECT_EQ(record.audio_level, 0.0F);
            EXPECT_EQ(record.status, each.status);
        }
    }
}

TEST(ParticipantRecord, BuildingTakesThePushsValuesAndOnlyThoseItCarries) {
    // Apart from audio, each field differs from its default in pushed, so one that was not copied
    // into the record shows up.
    pushed full;
    full.id = "p-1";
    full.type = participant_type::listener;
    full.status = participant_status::connecting;
    full.name = "";
    full.external_id = "ext";
    full.avatar_url = "https://avatars.example.com/p.png";
    full.voice_id = "voice-7";
    const pushed bare;

    // The braced list keeps both temporary records alive until the loop ends, so the reference
    // stays valid in the body.
    for (const participant_info& record :
         {participant_info(added(full), false), participant_info(updated(full), false)}) {
        EXPECT_EQ(record.participant_id, "p-1");
        EXPECT_EQ(record.type, participant_type::listener);
        EXPECT_EQ(record.status, participant_status::connecting);
        EXPECT_EQ(record.info.name, std::optional<std::string>(""))
            << "an empty name is still a name";
        EXPECT_EQ(record.info.external_id, full.external_id);
        EXPECT_EQ(record.info.avatar_url, full.avatar_url);
        EXPECT_EQ(record.voice_id, full.voice_id);
    }
    // Values missing from the push must stay absent in the record, not turn into empty strings.
    for (const participant_info& record :
         {participant_info(added(bare), true), participant_info(updated(bare), true)}) {
        EXPECT_EQ(record.info.name, std::optional<std::string>("Paula"));
        EXPECT_FALSE(record.info.external_id.has_value());
        EXPECT_FALSE(record.info.avatar_url.has_value());
        EXPECT_FALSE(record.voice_id.has_value());
    }
}

// For a remote participant, sending follows the push and audible means sending and not stopped
// here: audio true with a stop gives {true, false, true}. For the local user, sending is simply
// not stopped and audible stays false: a stop gives {false, false, true}. A status of left or
// error drops the stop before either rule counts, so the local user that left ends as {true,
// false, false}.
TEST(ParticipantRecord, TheAudibilityRuleAfterLocalStopsAndStarts) {
    struct row {
        const char* name;
        bool local;
        bool audio;
        participant_status status;
        std::vector<bool> stops;  // the arguments of stop_local_audio, in order
        audio_state expected;
    };
    const row rows[] = {
        {"remote stopped here still sends", false, true, kOnAir, {true}, {true, false, true}},
        {"remote started again", false, true, kOnAir, {true, false}, {true, true, false}},
        {"remote without audio, started", false, false, kOnAir, {false}, {false, false, false}},
        {"remote without audio, stopped", false, false, kOnAir, {true}, {false, false, true}},
        {"remote that left cannot stay stopped", false, true, kLeft, {true}, {true, true, false}},
        {"remote in error cannot stay stopped", false, true, kError, {true}, {true, true, false}},
        {"a warning is no end", false, true, kWarning, {true}, {true, false, true}},
        {"local stopped", true, true, kOnAir, {true}, {false, false, true}},
        {"local started, whatever the service said",
         true,
         false,
         kOnAir,
         {true, false},
         {true, false, false}},
        {"local that left cannot stay stopped", true, true, kLeft, {true}, {true, false, false}},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.name);
        pushed values;
        values.audio = each.audio;
        values.status = each.status;
        participant_info record(added(values), each.local);
        for (const bool stop : each.stops) {
            record.stop_local_audio(stop);
        }
        EXPECT_EQ(audio_of(record), each.expected);
        // remote_audio_is compares its argument with whether the participant is not stopped here,
        // and takes no account of whether audio is sent. In the row "remote without audio,
        // started" nothing is sent, yet asking for true matches because there is no stop.
        EXPECT_EQ(record.remote_audio_is(!each.expected.stopped), true);
        EXPECT_EQ(record.remote_audio_is(each.expected.stopped), false);
    }
}

// An update replaces status, type, name, the optional ids and the service's audio flag, but keeps
// the local mark, the local stop and the audio level. The audio state is then worked out afresh: a
// stopped remote participant updated with audio on air stays {true, false, true}, while the same
// one updated to left loses its stop and becomes {true, true, false}.
TEST(ParticipantRecord, AnUpdateTakesThePushButKeepsWhatIsLocal) {
    struct row {
        const char* name;
        bool local;
        bool stopped_before;
        pushed update;
        audio_state expected;
    };
    pushed left;
    left.status = kLeft;
    pushed silent;
    silent.audio = false;
    const row rows[] = {
        {"remote, stopped, stays stopped", false, true, pushed{}, {true, false, true}},
        {"remote, stopped, leaves", false, true, left, {true, true, false}},
        {"remote, falls silent", false, false, silent, {false, false, false}},
        {"local, stopped, service says audio", true, true, pushed{}, {false, false, true}},
        {"local, service says no audio", true, false, silent, {true, false, false}},
        {"local, stopped, leaves", true, true, left, {true, false, false}},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.name);
        // The record starts with all three optional values set, so that the checks below can tell
        // clearing them from never having had them.
        pushed first;
        first.external_id = "ext";
        first.avatar_url = "avatar";
        first.voice_id = "voice";
        participant_info record(added(first), each.local);
        // In the rows that pass false this leaves the new record as it was, since it has no stop
        // to lift.
        record.stop_local_audio(each.stopped_before);
        // Set by hand, as no push carries it, and different from the initial zero, so an update
        // that reset it would be noticed. The value is exact in binary, which makes the plain
        // equality check below sound.
        record.audio_level = 0.25F;

        record.update(updated(each.update));
        EXPECT_EQ(audio_of(record), each.expected);
        EXPECT_EQ(record.participant_id, "P");
        EXPECT_EQ(record.local, each.local);
        EXPECT_EQ(record.audio_level, 0.25F);
        EXPECT_EQ(record.status, each.update.status);
        // The update carries none of the three, so the record keeps none of them.
        EXPECT_FALSE(record.info.external_id.has_value());
        EXPECT_FALSE(record.info.avatar_url.has_value());
        EXPECT_FALSE(record.voice_id.has_value());
    }

    // The opposite direction: the record starts without an external id or a voice id, and the
    // update must fill them in along with the new name and type.
    pushed renamed;
    renamed.name = "Paula B.";
    renamed.type = participant_type::speaker;
    renamed.external_id = "ext-2";
    renamed.voice_id = "voice-2";
    participant_info record(added(pushed{}), false);
    record.update(updated(renamed));
    EXPECT_EQ(record.info.name, std::optional<std::string>("Paula B."));
    EXPECT_EQ(record.type, participant_type::speaker);
    EXPECT_EQ(record.info.external_id, renamed.external_id);
    EXPECT_EQ(record.voice_id, renamed.voice_id);
}

TEST(ParticipantRecord, ThePublicRecordIsTheFirstSixMembers) {
    pushed values;
    values.id = "p-9";
    values.type = participant_type::pstn;
    values.status = participant_status::inactive;
    values.name = "Phone";
    values.external_id = "ext";
    values.avatar_url = "avatar";
    values.voice_id = "voice";
    participant_info record(updated(values), false);
    // With a status that does not end the stop, sending and audible now differ, so a public record
    // that mixed up the two would fail below.
    record.stop_local_audio(true);

    const zarvo::parla::participant_info shown = record.public_record();
    EXPECT_EQ(shown.user_id, "p-9");
    EXPECT_EQ(shown.type, participant_type::pstn);
    EXPECT_EQ(shown.status, participant_status::inactive);
    EXPECT_EQ(shown.info.name, std::optional<std::string>("Phone"));
    EXPECT_EQ(shown.info.external_id, std::optional<std::string>("ext"));
    EXPECT_EQ(shown.info.avatar_url, std::optional<std::string>("avatar"));
    // A local stop leaves a remote participant's sending flag alone; it only makes audible false.
    EXPECT_EQ(shown.is_sending_audio, std::optional<bool>(true));
    EXPECT_EQ(shown.audible_locally, std::optional<bool>(false));

    EXPECT_FALSE(participant_info().public_record().type.has_value()) << "nothing known yet";
}

/// One push or a local stop, applied to a participant map.
struct step {
    // A stop uses nothing of the values but the id, while add and update turn all of them into a
    // push.
    enum kind { add, update, stop } what;
    pushed values;
};

// Adding creates a record, but adding a known id keeps its first values; updating creates or
// overwrites. The local stop is treated apart: for "P", add gives {true, true, false}, stop gives
// {true, false, true}, and a second add gives {true, true, false} again, still named "Paula". For
// the own user the same steps end in {false, false, true}, because a second add does not lift its
// stop.
TEST(ParticipantMap, PushSequencesGiveTheStoredRecord) {
    // Same id as the default push but another name, status and audio flag, so each row shows
    // whether the second push was taken or ignored.
    pushed renamed;
    renamed.name = "Other";
    renamed.status = kLeft;
    renamed.audio = false;
    // The service says the own user has no audio, yet the rows expect it to be sending: this
    // proves that the helper marked the record local by its id.
    pushed own;
    own.id = kUser;
    own.audio = false;
    // Differs from the own user's id only in case. It must come out remote, hence audible, where a
    // local record would not be.
    pushed own_other_case;
    own_other_case.id = "u";

    struct row {
        const char* name;
        std::vector<step> steps;
        std::string id;  // the participant the last step named
        std::string expected_name;
        participant_status expected_status;
        audio_state expected;
        bool local;
    };
    const row rows[] = {
        {"added", {{step::add, {}}}, "P", "Paula", kOnAir, {true, true, false}, false},
        {"updated, never added, is created",
         {{step::update, renamed}},
         "P",
         "Other",
         kLeft,
         {false, false, false},
         false},
        {"added twice keeps the first values",
         {{step::add, {}}, {step::add, renamed}},
         "P",
         "Paula",
         kOnAir,
         {true, true, false},
         false},
        {"added again lifts a local stop",
         {{step::add, {}}, {step::stop, {}}, {step::add, renamed}},
         "P",
         "Paula",
         kOnAir,
         {true, true, false},
         false},
        {"updated after added takes the values",
         {{step::add, {}}, {step::update, renamed}},
         "P",
         "Other",
         kLeft,
         {false, false, false},
         false},
        {"updated keeps a local stop",
         {{step::add, {}}, {step::stop, {}}, {step::update, {}}},
         "P",
         "Paula",
         kOnAir,
         {true, false, true},
         false},
        {"the conference's own user",
         {{step::add, own}},
         kUser,
         "Paula",
         kOnAir,
         {true, false, false},
         true},
        // Its audio is still stopped: only starting it lifts the stop.
        {"the own user added again keeps its stop",
         {{step::add, own}, {step::stop, own}, {step::add, own}},
         kUser,
         "Paula",
         kOnAir,
         {false, false, true},
         true},
        {"ids are compared exactly",
         {{step::update, own_other_case}},
         "u",
         "Paula",
         kOnAir,
         {true, true, false},
         false},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.name);
        participant_map participants;
        // Holds the address returned by the latest add or update; a stop leaves it as it was. Each
        // row ends with an add or update, so it is set by the time it is compared.
        const participant_info* stored = nullptr;
        for (const step& s : each.steps) {
            switch (s.what) {
                case step::add:
                    stored = &nuvik::record_participant_added(participants, added(s.values), kUser);
                    break;
                case step::update:
                    stored =
                        &nuvik::record_participant_updated(participants, updated(s.values), kUser);
                    break;
                case step::stop:
                    // at() throws for an unknown id, so a stop has to come after a step that
                    // created the record.
                    participants.at(s.values.id).stop_local_audio(true);
                    break;
            }
        }
        // Repeated pushes for one id must not make a second record. Both checks stop the test
        // before at() could throw for a missing id.
        ASSERT_EQ(participants.size(), 1U);
        ASSERT_EQ(participants.count(each.id), 1U);
        const participant_info& record = participants.at(each.id);
        EXPECT_EQ(stored, &record) << "the helpers give the stored record";
        EXPECT_EQ(record.info.name, std::optional<std::string>(each.expected_name));
        EXPECT_EQ(record.status, each.expected_status);
        EXPECT_EQ(audio_of(record), each.expected);
        EXPECT_EQ(record.local, each.local);
    }
}

TEST(ParticipantMap, RecordsOfOthersAreLeftAlone) {
    participant_map participants;
    pushed other;
    other.id = "Q";
    nuvik::record_participant_added(participants, added(pushed{}), kUser);
    // The helper returns a reference to the record inside the map, so the stop is applied to the
    // stored record and not to a copy.
    nuvik::record_participant_added(participants, added(other), kUser).stop_local_audio(true);
    nuvik::record_participant_updated(participants, updated(pushed{}), kUser);
    // Adding "P" again lifts a local stop on "P" if there is one; the stop on "Q" must survive
    // both this and the update before it.
    nuvik::record_participant_added(participants, added(pushed{}), kUser);

    ASSERT_EQ(participants.size(), 2U);
    EXPECT_TRUE(participants.at("Q").stopped_locally);
    EXPECT_EQ(participants.at("Q").participant_id, "Q");
}

}  // namespace
