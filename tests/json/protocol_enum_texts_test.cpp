/*
 * Pins the texts and numbers of the protocol enums, so that renaming, renumbering or reordering an
 * entry fails a test. The tables go through expect_enum_table, which also tries reading and
 * writing every row. The remaining tests cover what a table cannot show: complete messages for a
 * very long enum name, and a flag whose two values travel as strings.
 */
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <optional>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "json/converter_test_support.hpp"
#include "json/enum_table_check.hpp"

namespace {

using namespace nuvik;
using parla_test::expect_enum_table;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(ProtocolEnumTexts, TablesHoldTheWireTextsInOrder) {
    expect_enum_table<PeerConnectionState>("PeerConnectionState", {{"default", 0}, {"close", 1}});
    // These texts are JSON strings that merely look like booleans; the last test shows how the two
    // are told apart.
    expect_enum_table<BooleanEnum>("BooleanEnum", {{"false", 0}, {"true", 1}});
    expect_enum_table<ConferenceType>("ConferenceType", {{"STANDARD", 0},
                                                         {"SCHEDULED", 1},
                                                         {"DEMO", 2},
                                                         {"MEET_NOW", 3},
                                                         {"REPLAY", 4},
                                                         {"USER_CONF", 5},
                                                         {"SDK_CONF", 6},
                                                         {"WOWZA_CONF", 7},
                                                         {"WOWZA_RECORDING_CONF", 8}});
    expect_enum_table<RecordingStatus>("RecordingStatus", {{"NOT_RECORDING", 0}, {"RECORDING", 1}});
    expect_enum_table<Quality>("Quality", {{"PSTN_QUALITY", 0},
                                           {"ULTRA_LOW", 1},
                                           {"LOW", 2},
                                           {"MEDIUM", 3},
                                           {"HIGH", 4},
                                           {"ULTRA_HIGH", 5}});
    expect_enum_table<LeaveConferenceReason>(
        "LeaveConferenceReason",
        {{"hangUp", 0}, {"hmxError", 1}, {"peerConnectionCreationFailed", 2}});
    expect_enum_table<SendErrorType>("SendErrorType", {{"CreatePeerConnectionError", 0},
                                                       {"RemoteDescriptionError", 1},
                                                       {"CreateAnswerError", 2},
                                                       {"IceCandidateError", 3},
                                                       {"MediaStreamError", 4},
                                                       {"PeerConnectionFailedError", 5},
                                                       {"PeerConnectionDisconnectedError", 6},
                                                       {"WebSocketError", 7},
                                                       {"HmxError", 8}});
    // The name passed is the one that appears in messages and need not match the C++ type: here it
    // is StartStopMediaRequest::Media for StartStopMediaKind.
    expect_enum_table<StartStopMediaKind>("StartStopMediaRequest::Media",
                                          {{"audio", 0}, {"video", 1}});
    expect_enum_table<OpusProcessingMode>("OpusProcessing::Mode", {{"single", 0}, {"multi", 1}});
    expect_enum_table<RtcpMode>("RtcpMode", {{"worst", 0}, {"average", 1}, {"max", 2}});
    // The name is compared in full, including its scopes, because the messages checked in the next
    // test contain it.
    expect_enum_table<telemetry_api::HmxDumpLogLevel>(
        "telemetry_api::sdkConfiguration::hmxDumpAndLogsConfiguration::LogLevel",
        {{"debug", 0}, {"info", 1}});
}

TEST(ProtocolEnumTexts, LongDiagnosticNamesAreFormedWhole) {
    using helper = EnumHelper<telemetry_api::HmxDumpLogLevel>;
    // Each message is a fixed opening followed by the diagnostic name. The longest name among
    // these tables is used, so a text cut at some length would show here.
    EXPECT_STREQ(helper::null_text,
                 "null field, expected string for enum "
                 "telemetry_api::sdkConfiguration::hmxDumpAndLogsConfiguration::LogLevel");
    EXPECT_STREQ(helper::wrong_type_text,
                 "wrong field type, expected string for enum "
                 "telemetry_api::sdkConfiguration::hmxDumpAndLogsConfiguration::LogLevel");
    EXPECT_STREQ(helper::unwritable_text,
                 "Attempting serializing invalid value of enum "
                 "telemetry_api::sdkConfiguration::hmxDumpAndLogsConfiguration::LogLevel");
}

// A minimal record with one field, enough to send the enum through the record reader under its
// member name. The compile-time string is the JSON key, independent of the C++ member name.
struct Metadata {
    field<std::optional<BooleanEnum>, BOOST_METAPARSE_STRING("veltoVoice")> velto_voice;
};

TEST(ProtocolEnumTexts, TheVoiceFlagIsAStringNotABoolean) {
    // read_quietly hands back the record together with its messages, so both the value and the
    // absence of warnings can be checked.
    auto text = parla_test::read_quietly<Metadata>(R"({"veltoVoice":"true"})");
    EXPECT_EQ(text.record.velto_voice, BooleanEnum::true_);
    EXPECT_THAT(text.messages, IsEmpty());
    // The unquoted true is not converted to the matching text. It is an error of field type,
    // reported at the member's path, and differs from the "wrong value" message given for an
    // unknown string.
    auto boolean = parla_test::read_quietly<Metadata>(R"({"veltoVoice":true})");
    EXPECT_THAT(
        boolean.messages,
        ElementsAre("E veltoVoice: wrong field type, expected string for enum BooleanEnum"));
}

}  // namespace
