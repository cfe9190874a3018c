/*
 * Pins the texts and numbers of the public enums and checks how they behave as fields of a record.
 * The tables go through expect_enum_table; a small record with a plain, a repeated and an optional
 * enum field then shows reading, writing and the refusal to write a number that has no text. One
 * table is not in numeric order, and several checks exist to prove that lookups go by value and
 * not by position.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/public_enum_texts.hpp"
#include "json/converter_test_support.hpp"
#include "json/enum_table_check.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace nuvik;
using namespace zarvo::parla;
using parla_test::expect_enum_table;
using testing::ElementsAre;

TEST(PublicEnumTexts, TablesHoldTheWireTextsInOrder) {
    expect_enum_table<spatial_audio_style>("SpatialAudioStyle",
                                           {{"disabled", 0}, {"individual", 1}, {"shared", 2}});
    expect_enum_table<participant_status>("ParticipantStatus", {{"RESERVED", 0},
                                                                {"CONNECTING", 1},
                                                                {"ON_AIR", 2},
                                                                {"DECLINE", 3},
                                                                {"INACTIVE", 4},
                                                                {"LEFT", 5},
                                                                {"WARNING", 6},
                                                                {"ERROR", 7}});
    // SPEAKER, with value 2, stands before LISTENER, with value 1. The rows must keep this order,
    // since they are compared with the table position by position and values() is expected to
    // follow it too.
    expect_enum_table<participant_type>("ParticipantType", {{"USER", 0},
                                                            {"SPEAKER", 2},
                                                            {"LISTENER", 1},
                                                            {"PSTN", 3},
                                                            {"MIXER", 4},
                                                            {"HMXS", 5},
                                                            {"NONE", 6},
                                                            {"ROBOT", 7},
                                                            {"ROBOT_SPEAKER", 8},
                                                            {"ROBOT_LISTENER", 9},
                                                            {"ROBOT_PSTN", 10},
                                                            {"ROBOT_MIXER", 11},
                                                            {"ROBOT_NONE", 12}});
    expect_enum_table<conference_access_permissions>("Permissions", {{"INVITE", 0},
                                                                     {"JOIN", 1},
                                                                     {"SEND_AUDIO", 2},
                                                                     {"SEND_VIDEO", 3},
                                                                     {"SHARE_SCREEN", 4},
                                                                     {"SHARE_VIDEO", 5},
                                                                     {"SHARE_FILE", 6},
                                                                     {"SEND_MESSAGE", 7},
                                                                     {"RECORD", 8},
                                                                     {"STREAM", 9},
                                                                     {"KICK", 10},
                                                                     {"UPDATE_PERMISSIONS", 11}});
    expect_enum_table<video_codec>("CreateConferenceCommand::Params::VideoCodec",
                                   {{"H264", 0}, {"VP8", 1}});
    // The dots belong to the texts and do not mark a path; each text is compared as a whole.
    expect_enum_table<notification_subscription_type>("NotificationSubscriptionType",
                                                      {{"Conference.Created", 0},
                                                       {"Conference.Ended", 1},
                                                       {"Participant.Joined", 2},
                                                       {"Participant.Left", 3},
                                                       {"Conference.ActiveParticipants", 4}});
}

// One field for each way an enum can occur in a record. An absent subscription and an empty
// permissions list are left out when writing, while the plain type field is written even when it
// was never set.
struct Member {
    field<participant_type, BOOST_METAPARSE_STRING("participantType")> type;
    field<std::vector<conference_access_permissions>, BOOST_METAPARSE_STRING("permissions")>
        permissions;
    field<std::optional<notification_subscription_type>, BOOST_METAPARSE_STRING("subscription")>
        subscription;
};

TEST(PublicEnumTexts, ParticipantTypesReadAndWriteByValueNotByRow) {
    // A lookup that returned the row index would give 2 for LISTENER, which is the speaker; the
    // stored value 1 is expected. The missing permissions do not make the read fail.
    EXPECT_EQ(
        value_converter<Member>::deserialize(json_parse(R"({"participantType":"LISTENER"})")).type,
        participant_type::listener);
    EXPECT_EQ(
        value_converter<Member>::deserialize(json_parse(R"({"participantType":"SPEAKER"})")).type,
        participant_type::speaker);
    Member member;
    // The number 2 is used directly because the row at index 2 is LISTENER. Writing SPEAKER proves
    // that the text is found by comparing values.
    member.type = static_cast<participant_type>(2);
    EXPECT_EQ(parla_test::write_text(member), R"({"participantType":"SPEAKER"})");

    // Texts are case-sensitive, so "user" does not match USER and is reported as an error at the
    // member's path.
    EXPECT_THAT(parla_test::read_quietly<Member>(R"({"participantType":"user"})").messages,
                ElementsAre("E participantType: wrong value for enum ParticipantType"));
}

TEST(PublicEnumTexts, InvalidValuesAreNotWritten) {
    Member member;
    member.subscription = notification_subscription_type::active_participants;
    // The comparison is of exact text, so member order counts: subscription comes before
    // participantType although it is declared after it. USER appears because a new Member holds
    // the value 0.
    EXPECT_EQ(parla_test::write_text(member),
              R"({"subscription":"Conference.ActiveParticipants","participantType":"USER"})");

    // One past the last valid value, 4. The cast compiles and stores the number, so the problem
    // can only be noticed when the record is written.
    member.subscription = static_cast<notification_subscription_type>(5);
    EXPECT_EQ(parla_test::thrown_json_exception([&] { parla_test::write_text(member); }).message(),
              "Attempting serializing invalid value of enum NotificationSubscriptionType");
    // Cleared so that the invalid subscription cannot raise its own exception; the next check
    // expects the one that names Permissions.
    member.subscription.reset();
    // The valid kick comes first to show that later elements are checked as well. The highest
    // value with a text is 11, so 12 has none, and the whole write fails instead of leaving the
    // element out.
    member.permissions = {conference_access_permissions::kick,
                          static_cast<conference_access_permissions>(12)};
    EXPECT_EQ(parla_test::thrown_json_exception([&] { parla_test::write_text(member); }).message(),
              "Attempting serializing invalid value of enum Permissions");
}

TEST(PublicEnumTexts, AllSpatialAudioStylesInTableOrder) {
    // The order of values() is that of the table rows. For this enum it coincides with the numeric
    // order 0, 1, 2, which does not hold for participant_type.
    EXPECT_THAT(EnumHelper<spatial_audio_style>::values(),
                ElementsAre(spatial_audio_style::disabled, spatial_audio_style::individual,
                            spatial_audio_style::shared));
}

}  // namespace
