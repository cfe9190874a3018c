// An engine instance: its session events, in-call controls, levels, statistics and state dump.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "media_engine/engine_fixture.hpp"

namespace media_engine_test {
namespace {

using namespace std::chrono_literals;
using zarvo::parla::audio_track_added;
using zarvo::parla::audio_track_removed;
using zarvo::parla::video_track_added;
using zarvo::parla::video_track_removed;

// Each test starts with an engine that has no peer connection yet, so it sees the session events
// from the first one on.
class EngineSession : public engine_fixture {};

TEST_F(EngineSession, ReportsGatheringFromItsOwnThreadAfterTheFirstAnswer) {
    engine->create_peer_connection(false);
    engine->set_remote_description(0, "offer", alice_and_bob_audio());
    engine->set_local_media(false, true);
    ASSERT_TRUE(session.wait_for(3));  // created, then alice's and bob's audio
    // Applying the offer and choosing local media must not start gathering. The answer below does.
    EXPECT_TRUE(session.of<internal::ice_gathering_complete>().empty());

    engine->create_answer();
    // The answer adds two events to the three already there: gathering complete, then connected.
    ASSERT_TRUE(session.wait_for(5));
    const auto events = session.events();
    // An exact, fatal count: the fixed indices below rely on it, and an extra event would be an
    // error too.
    ASSERT_EQ(events.size(), 5u);
    const std::string session_id = std::get<internal::session_created>(events[0].event).session_id;
    EXPECT_FALSE(session_id.empty());

    // `get_if` gives null for another event type, which the next check reports as a failure,
    // whereas `std::get` would throw.
    const auto* gathered = std::get_if<internal::ice_gathering_complete>(&events[3].event);
    ASSERT_NE(gathered, nullptr);
    EXPECT_EQ(gathered->session_id, session_id);
    // One candidate for the BUNDLE group (on its first mid), one for the section outside it;
    // the disabled section gets none.
    ASSERT_EQ(gathered->candidates.size(), 2u);
    EXPECT_EQ(gathered->candidates[0].mid, "0");
    EXPECT_EQ(gathered->candidates[0].mline_index, 0);
    EXPECT_EQ(gathered->candidates[1].mid, "2");
    EXPECT_EQ(gathered->candidates[1].mline_index, 2);
    for (const auto& candidate : gathered->candidates) {
        // `rfind` with position 0 can match only at the very start, so a result of 0 means that
        // the text begins with "candidate:".
        EXPECT_EQ(candidate.sdp.rfind("candidate:", 0), 0u) << candidate.sdp;
        EXPECT_NE(candidate.sdp.find(" typ host"), std::string::npos) << candidate.sdp;
    }
    const auto* status = std::get_if<internal::peer_connection_status_changed>(&events[4].event);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status, internal::peer_connection_status_changed::connected);

    // Every callback came from the instance's one thread, never from the caller's.
    for (const auto& event : events) {
        EXPECT_EQ(event.thread, events[0].thread);
        EXPECT_NE(event.thread, std::this_thread::get_id());
    }

    // Later answers of the same peer connection gather nothing new.
    engine->create_answer();
    // The absence of an event cannot be waited for, so the test leaves time for an unwanted one to
    // arrive before counting again.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(session.events().size(), 5u);
}

TEST_F(EngineSession, ReportsTracksTheOffersAddAndRemove) {
    negotiate(alice_audio_and_video());
    ASSERT_TRUE(session.wait_for(5));  // created, two tracks, gathering, connected
    const auto added_audio = session.of<audio_track_added>();
    const auto added_video = session.of<video_track_added>();
    ASSERT_EQ(added_audio.size(), 1u);
    ASSERT_EQ(added_video.size(), 1u);
    EXPECT_EQ(added_audio[0].participant_id, "alice");
    EXPECT_EQ(added_audio[0].stream_id, "alice");
    EXPECT_EQ(added_audio[0].track_id, "alice-audio");
    EXPECT_TRUE(added_audio[0].is_remote);
    EXPECT_EQ(added_video[0].track_id, "alice-video");
    EXPECT_EQ(added_video[0].label, "alice-video");
    EXPECT_TRUE(added_video[0].is_active);
    EXPECT_FALSE(added_video[0].is_screenshare);

    // Alice stops her video and bob starts sending audio: the removal comes first.
    const std::size_t before = session.events().size();
    negotiate(alice_and_bob_audio());
    ASSERT_TRUE(session.wait_for(before + 2));
    const auto events = session.events();
    // The second offer keeps the video section but disables it, which ends alice's video track.
    const auto* removed = std::get_if<video_track_removed>(&events[before].event);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->track_id, "alice-video");
    EXPECT_FALSE(removed->is_active);
    const auto* bob = std::get_if<audio_track_added>(&events[before + 1].event);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->participant_id, "bob");
    EXPECT_EQ(session.of<audio_track_added>().size(), 2u);  // alice's audio stays

    // A restarted peer connection ends every track of the old one.
    const std::size_t restart = session.events().size();
    engine->create_peer_connection(true);
    // Three new events: the two audio tracks still present, alice's and bob's, are removed, and
    // then the new session is announced.
    ASSERT_TRUE(session.wait_for(restart + 3));
    const auto after = session.events();
    EXPECT_TRUE(std::holds_alternative<audio_track_removed>(after[restart].event));
    EXPECT_TRUE(std::holds_alternative<audio_track_removed>(after[restart + 1].event));
    EXPECT_TRUE(std::holds_alternative<internal::session_created>(after[restart + 2].event));
}

TEST_F(EngineSession, RefusesCallsOutOfOrderAndMalformedInput) {
    // Returns the error's message, or a marker text if nothing was thrown. An exception of another
    // type is not caught here and fails the test.
    const auto message_of = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const internal::engine_error& e) {
            return e.what();
        }
        return "<no engine_error>";
    };
    // The refusals follow the negotiation step by step. Each step is tried too early, and then the
    // call it was missing is made.
    EXPECT_EQ(message_of([&] { engine->create_answer(); }), "No remote offer to answer");
    EXPECT_EQ(
        message_of([&] { engine->set_remote_description(0, "offer", alice_and_bob_audio()); }),
        "No peer connection 0 to apply the remote description to");
    engine->create_peer_connection(false);
    EXPECT_EQ(message_of([&] { engine->add_ice_candidates({}); }),
              "No remote offer to add ICE candidates to");
    EXPECT_EQ(
        message_of([&] { engine->set_remote_description(0, "answer", alice_and_bob_audio()); }),
        "Unsupported remote description type: answer");
    // The three malformed offers fail at different points: the first line, a missing session line,
    // and a media line without its protocol and formats.
    EXPECT_EQ(
        message_of([&] { engine->set_remote_description(0, "offer", "o=- 1 1 IN IP4 x\r\n"); }),
        "Invalid session description: it must start with \"v=0\"");
    EXPECT_EQ(message_of([&] {
                  engine->set_remote_description(0, "offer", sdp_text({"v=0", "s=-", "t=0 0"}));
              }),
              "Invalid session description: the session has no \"o=\" line");
    EXPECT_EQ(message_of([&] {
                  engine->set_remote_description(
                      0, "offer",
                      sdp_text({"v=0", "o=- 1 1 IN IP4 x", "s=-", "t=0 0", "m=audio 9"}));
              }),
              "Invalid session description: malformed media line \"m=audio 9\"");

    engine->set_remote_description(0, "offer", alice_and_bob_audio());
    EXPECT_EQ(message_of([&] {
                  engine->add_ice_candidates({{"0", 0, "a=end-of-candidates"}});
              }),
              "Invalid ICE candidate: a=end-of-candidates");
    // Nothing of a refused list is added, not even its valid first candidate.
    const std::string host = "candidate:1 1 udp 1 10.0.0.1 5000 typ host";
    // The offer has three sections, with mids "0" to "2". The first candidate fits one of them,
    // the second names mid "9" at index 9, and the whole list is refused.
    EXPECT_EQ(message_of([&] {
                  engine->add_ice_candidates({{"0", 0, host}, {"9", 9, host}});
              }),
              "No media section for ICE candidate: mid \"9\", index 9");
    EXPECT_EQ(testing::engine_state(engine_id)->remote_candidates, 0u);
    // The first candidate has an empty mid, so its section is found by index 2. With the 0 checked
    // above, the count of 2 shows that both were added.
    engine->add_ice_candidates({{"", 2, host}, {"0", 0, host}});
    EXPECT_EQ(testing::engine_state(engine_id)->remote_candidates, 2u);

    EXPECT_EQ(message_of([&] {
                  // The cast makes a value outside the named modes, as a caller passing a plain
                  // number could.
                  engine->set_audio_capture_mode(static_cast<internal::audio_capture_mode>(5));
              }),
              "Unknown audio capture mode: 5");
}

TEST_F(EngineSession, KeepsTheInCallControls) {
    // Only the addresses of these integers matter: they are cast to the pointer types that `init`
    // takes and later compared with the pointers in the engine's state.
    int encoded = 0, sink = 0, source = 0, video = 0;
    const auto codecs =
        engine->init(reinterpret_cast<zarvo::parla::video_sink_encoded*>(&encoded),
                     reinterpret_cast<zarvo::parla::audio_sink*>(&sink),
                     reinterpret_cast<zarvo::parla::audio_source*>(&source), true, false);
    EXPECT_TRUE(codecs.receives_video);
    EXPECT_FALSE(codecs.hmx_audio_as_opus);
    engine->set_mute(true);
    engine->set_output_mute(true);
    engine->set_remote_mute(true, "bob");
    engine->set_audio_capture_mode(internal::audio_capture_mode::unprocessed);
    engine->set_video_sink(reinterpret_cast<zarvo::parla::video_sink*>(&video));

    // Read after all the setters have run, so one state shows the effect of each call.
    const auto state = testing::engine_state(engine_id);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->user_id, "local-user");
    EXPECT_TRUE(state->initialised);
    EXPECT_EQ(static_cast<const void*>(state->encoded_sink), &encoded);
    EXPECT_EQ(static_cast<const void*>(state->sink), &sink);
    EXPECT_EQ(static_cast<const void*>(state->source), &source);
    EXPECT_TRUE(state->hmx_conference);
    EXPECT_TRUE(state->muted);
    EXPECT_TRUE(state->output_muted);
    EXPECT_EQ(state->remote_mutes, (std::map<std::string, bool>{{"bob", true}}));
    EXPECT_EQ(engine->get_audio_capture_mode(), internal::audio_capture_mode::unprocessed);
    EXPECT_EQ(static_cast<const void*>(state->remote_video_sink), &video);

    // The first setting allows HMX audio as Opus. Of the three calls below, only the first reports
    // it: it also passes true as the fourth argument.
    testing::configure({true, 5ms});
    EXPECT_TRUE(engine->init(nullptr, nullptr, nullptr, true, true).hmx_audio_as_opus);
    EXPECT_FALSE(engine->init(nullptr, nullptr, nullptr, false, true).hmx_audio_as_opus);
    // `receives_video` follows the fourth argument of `init`: true in the first call of this test,
    // false here.
    EXPECT_FALSE(engine->init(nullptr, nullptr, nullptr, false, true).receives_video);
}

TEST_F(EngineSession, LevelsFollowTheMutes) {
    // Reads the levels afresh on every use, so each check sees the mutes set just before it.
    const auto level_of = [&](const std::string& participant) {
        for (const auto& level : engine->get_audio_levels()) {
            if (level.participant_id == participant) {
                return level.level;
            }
        }
        // A participant missing from the list gets -1, which cannot be mistaken for the 0 of a
        // muted one.
        return -1.0f;
    };
    ASSERT_EQ(engine->get_audio_levels().size(), 1u);  // the local participant only
    EXPECT_EQ(level_of("local-user"), 0.0f);           // before any media flows

    negotiate(alice_and_bob_audio(), false, true);
    // The local user plus alice and bob, whose audio the offer carries.
    EXPECT_EQ(engine->get_audio_levels().size(), 3u);
    for (const char* who : {"local-user", "alice", "bob"}) {
        EXPECT_GT(level_of(who), 0.0f) << who;
        EXPECT_LE(level_of(who), 1.0f) << who;
    }
    engine->set_mute(true);
    engine->set_remote_mute(true, "bob");
    EXPECT_EQ(level_of("local-user"), 0.0f);
    EXPECT_EQ(level_of("bob"), 0.0f);
    // Alice was not muted, so her level shows that muting bob affects him alone.
    EXPECT_GT(level_of("alice"), 0.0f);
}

boost::json::array report(const internal::telemetry_data& sample, const std::string& key) {
    const auto found = sample.stats.find(key);
    if (found == sample.stats.end()) {
        // A missing report is recorded as a failure, and the empty array lets the test go on. Text
        // that is not valid JSON makes `parse` throw instead.
        ADD_FAILURE() << "no statistics report " << key;
        return {};
    }
    return boost::json::parse(found->second).as_array();
}

const boost::json::object* first_of_type(const boost::json::array& stats, const char* type) {
    for (const auto& value : stats) {
        const auto& object = value.as_object();
        if (object.at("type").as_string() == type) {
            // Points into the array that was passed in, so the array must outlive the result.
            // Callers keep it in a named variable rather than passing a temporary.
            return &object;
        }
    }
    // Null means that no entry has this type, so callers check the pointer before reading from it.
    return nullptr;
}

TEST_F(EngineSession, StatisticsGrowBetweenSamples) {
    engine->init(nullptr, nullptr, nullptr, true, false);
    const std::string answer = negotiate(alice_audio_and_video());
    // The report on the connection itself is stored under the session id, next to those of the
    // participants.
    const std::string session_id = testing::engine_state(engine_id)->session_id;

    const auto first = engine->get_telemetry_stats({"alice", "nobody"});
    // Time must pass between the samples, or the timestamps and byte counts might not differ.
    std::this_thread::sleep_for(20ms);
    const auto second = engine->get_telemetry_stats({"alice", "nobody"});

    // One report for alice, one for "nobody" and one for the connection. An unknown participant is
    // listed with an empty array, not left out.
    EXPECT_EQ(second.stats.size(), 3u);
    EXPECT_TRUE(report(second, "nobody").empty());
    const auto alice_before = report(first, "alice");
    const auto alice_after = report(second, "alice");
    const auto* inbound_before = first_of_type(alice_before, "inbound-rtp");
    const auto* inbound_after = first_of_type(alice_after, "inbound-rtp");
    ASSERT_NE(inbound_before, nullptr);
    ASSERT_NE(inbound_after, nullptr);
    // The id must stay the same between samples, so that a reader can match the entries and take
    // the difference of their counters.
    EXPECT_EQ(inbound_before->at("id"), inbound_after->at("id"));
    EXPECT_GT(inbound_after->at("timestamp").as_int64(),
              inbound_before->at("timestamp").as_int64());
    EXPECT_GT(inbound_after->at("bytesReceived").as_int64(),
              inbound_before->at("bytesReceived").as_int64());
    EXPECT_NE(first_of_type(alice_after, "track"), nullptr);

    const auto connection = report(second, session_id);
    EXPECT_NE(first_of_type(connection, "outbound-rtp"), nullptr);
    const auto* pair = first_of_type(connection, "candidate-pair");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->at("nominated"), true);

    EXPECT_TRUE(boost::json::parse(second.hmx_stats).is_object());
    EXPECT_EQ(second.devices.audio_input_label, "Virtual Microphone");
    EXPECT_EQ(second.devices.audio_output_label, "Virtual Speakers");
    EXPECT_TRUE(second.devices.video_input_label.empty());  // no camera chosen
}

// A little-endian field of the archive.
std::uint32_t field(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    // Starts at the highest byte, which is stored last. The bytes 50 4B 03 04 build up as 0x04,
    // 0x0403, 0x04034B and 0x04034B50.
    for (int i = size - 1; i >= 0; --i) {
        // `at` throws for a position past the end, so a truncated archive fails the test instead
        // of reading foreign memory.
        value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
    }
    return value;
}

// Bitwise CRC-32, independent of the engine's table.
std::uint32_t reference_crc(const std::string& text) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // Taken as `unsigned char`, because a negative `char` would be sign-extended and disturb the
    // upper bits of the checksum.
    for (const unsigned char c : text) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            // `0u - (crc & 1u)` is all ones when the lowest bit is set and 0 otherwise, so the
            // polynomial is applied just for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

TEST_F(EngineSession, StateDumpIsAnArchiveOfTheSessionState) {
    negotiate(alice_audio_and_video());
    auto dump = engine->create_state_dump();
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(testing::live_objects().state_dumps, 1);
    const std::vector<std::uint8_t> bytes(dump->data(), dump->data() + dump->size());

    // A ZIP local file header takes 30 bytes before its name, and the end record 22. Smaller data
    // could not hold the fields read below.
    ASSERT_GE(bytes.size(), 30u + 22u);
    EXPECT_EQ(field(bytes, 0, 4), 0x04034b50u);
    // This field is the entry's stored size. The test reads that many bytes directly as the JSON
    // text, so it expects the entry to be uncompressed.
    const std::uint32_t size = field(bytes, 18, 4);
    const std::uint32_t name_size = field(bytes, 26, 2);
    // The name directly follows the 30 header bytes and the content directly follows the name, so
    // an extra field in the header would shift the content.
    const std::string name(bytes.begin() + 30, bytes.begin() + 30 + name_size);
    const std::string content(bytes.begin() + 30 + name_size,
                              bytes.begin() + 30 + name_size + size);
    EXPECT_EQ(name, "hmx_state.json");
    // The header's checksum is compared with one worked out separately over the content, so an
    // error in the engine's table would show.
    EXPECT_EQ(field(bytes, 14, 4), reference_crc(content));

    // The end record is the last 22 bytes only if the archive has no comment, which the signature
    // check confirms.
    const std::size_t end = bytes.size() - 22;
    EXPECT_EQ(field(bytes, end, 4), 0x06054b50u);
    EXPECT_EQ(field(bytes, end + 10, 2), 1u);  // one entry
    // Two reads in one: the end record gives the offset of the central directory, and the
    // signature of its first entry must be found there.
    EXPECT_EQ(field(bytes, field(bytes, end + 16, 4), 4), 0x02014b50u);

    const auto state = boost::json::parse(content).as_object();
    EXPECT_EQ(state.at("userId"), "local-user");
    // The offer has an audio and a video section, both from alice, so there are two sections and
    // two tracks.
    EXPECT_EQ(state.at("remoteSections").as_array().size(), 2u);
    EXPECT_EQ(state.at("remoteTracks").as_array().size(), 2u);

    // Releasing the dump must also lower the count of live dumps, from 1 to 0.
    dump.reset();
    EXPECT_EQ(testing::live_objects().state_dumps, 0);
}

}  // namespace
}  // namespace media_engine_test
