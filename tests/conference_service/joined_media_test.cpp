// The media services through a real join: local and remote audio, local video, the remote
// video sink, the capture mode and the media I/O setters, each in and out of a joined
// conference.
#include <cstdint>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "zarvo/parla/audio_capture_mode.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/services/audio.hpp"
#include "zarvo/parla/services/media_io.hpp"
#include "zarvo/parla/services/video.hpp"

namespace {

using namespace parla_test;
namespace engine = zarvo::parla::internal::testing;
using engine::engine_call;

// Has to match the participant the scripted service adds after a join. With another id,
// meet_the_participant would use up all its attempts and fail.
constexpr const char* remote_id = "scripted-participant";
const zarvo::parla::camera_device virtual_camera{"Virtual Camera", "virtual-camera"};

/// A distinct address the engine stand-in stores and compares, never calls.
template <class T>
T* placeholder(std::uintptr_t n) {
    // Gives addresses that are not null and differ for each n: 1 becomes 0x10100 and 2 becomes
    // 0x10200. No object exists there, so the pointers may be compared but must not be
    // dereferenced.
    return reinterpret_cast<T*>(0x10000 + n * 0x100);
}

class JoinedMedia : public ConferenceServiceFixture {
protected:
    zarvo::parla::services::local_audio& local_audio() { return library_->audio().local(); }
    zarvo::parla::services::remote_audio& remote_audio() { return library_->audio().remote(); }
    zarvo::parla::services::local_video& local_video() { return library_->video().local(); }
    zarvo::parla::services::remote_video& remote_video() { return library_->video().remote(); }

    /// The engine instance of the joined conference.
    std::optional<engine::engine_snapshot> joined_engine() {
        // Takes the last live engine as the joined one and gives none when there is no live
        // engine. The result is a copy of the state at this moment, so tests call this again after
        // each change. They use the result directly, and so assert the join beforehand.
        const auto live = engine::live_engines();
        if (live.empty()) {
            return std::nullopt;
        }
        return engine::engine_state(live.back());
    }

    void join_hmx(const std::string& alias) {
        conference_options hmx;
        hmx.alias = alias;
        // This option makes it a conference in which remote audio may be stopped and started. A
        // plain join("room-a") is refused that.
        hmx.velto_voice = true;
        const auto created = settle_public(conference().create(hmx));
        ASSERT_TRUE(created.resolved()) << message_of(created.error);
        // Joins the very record that the create returned, and not a new one made from the alias.
        const auto joined = join(*created.value);
        ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
        meet_the_participant();
    }

    /// Waits until the joined conference knows the scripted participant, which the service
    /// pushes once the join is answered: remote audio names a participant the conference knows.
    void meet_the_participant() {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // The audio level serves as a probe: the query ends in an error until the conference
            // knows the participant, and an empty text means that it does. With 1000 attempts 5 ms
            // apart, the wait is at least 5 seconds before it gives up.
            if (settled_text(conference().get_audio_level(remote_id)).empty()) {
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        // Ends only this helper, so the test that called it continues with the failure recorded.
        FAIL() << "the participant never arrived";
    }

    /// The media request of `call` that came last, for the participant `user`.
    std::vector<local_service::scripted_request> media_calls(scripted_call call,
                                                             const std::string& user) const {
        // Collects all matching calls in the order they were recorded, so a test can check their
        // number too. The filter is needed because requests for the local user and for a remote
        // participant use the same two kinds of call.
        std::vector<local_service::scripted_request> found;
        for (auto& each : calls_of(call)) {
            if (each.user_id == user) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }
};

TEST_F(JoinedMedia, LocalAudioStopsAndStartsThroughTheService) {
    EXPECT_EQ(settled_text(local_audio().stop()), "Conference does not exist!");
    const auto joined = join("room-a");
    ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
    // The local participant's own id, read from the answer request of the join. The media requests
    // for local audio must carry the same id.
    const std::string user = calls_of(scripted_call::answer).front().user_id;

    EXPECT_EQ(settled_text(local_audio().stop()), "");
    auto stops = media_calls(scripted_call::media_stop, user);
    ASSERT_EQ(stops.size(), 1U);
    EXPECT_EQ(stops.front().conference_id, "room-a");
    // Compared as parsed JSON, so spacing in the body makes no difference.
    EXPECT_EQ(boost::json::parse(stops.front().request.body),
              boost::json::parse(R"({"media":["audio"]})"));
    // The request alone is not enough: the engine must have stopped its local audio too.
    EXPECT_FALSE(joined_engine()->local_audio);

    EXPECT_EQ(settled_text(local_audio().start()), "");
    const auto starts = media_calls(scripted_call::media_start, user);
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(boost::json::parse(starts.front().request.body),
              boost::json::parse(R"({"media":["audio"]})"));
    EXPECT_TRUE(joined_engine()->local_audio);

    ASSERT_TRUE(leave().resolved());
    // After leaving, the same error comes back as before the first join, although a conference was
    // joined in between.
    EXPECT_EQ(settled_text(local_audio().start()), "Conference does not exist!");
}

TEST_F(JoinedMedia, RemoteAudioIsForHmxConferencesOnly) {
    EXPECT_EQ(settled_text(remote_audio().stop(remote_id)), "Conference does not exist!");
    ASSERT_TRUE(join("room-a").resolved());
    // Without this wait, a refusal could just as well come from the participant not being known
    // yet, and the test would not show that the kind of conference is the reason.
    meet_the_participant();
    // Refused although the participant is there, and nothing reaches the service.
    const std::string refusal =
        "Remote start/stop Audio only available for Velto Voice Conferences!";
    EXPECT_EQ(settled_text(remote_audio().stop(remote_id)), refusal);
    EXPECT_EQ(settled_text(remote_audio().start(remote_id)), refusal);
    EXPECT_TRUE(calls_of(scripted_call::media_stop).empty());
    EXPECT_TRUE(calls_of(scripted_call::media_start).empty());
    ASSERT_TRUE(leave().resolved());

    join_hmx("hmx-room");
    EXPECT_EQ(settled_text(remote_audio().stop(remote_id)), "");
    // The count runs from the start of the test, so 1 also confirms that the refused calls in
    // "room-a" sent nothing.
    EXPECT_EQ(media_calls(scripted_call::media_stop, remote_id).size(), 1U);
    EXPECT_EQ(settled_text(remote_audio().start(remote_id)), "");
    EXPECT_EQ(media_calls(scripted_call::media_start, remote_id).size(), 1U);
}

TEST_F(JoinedMedia, LocalVideoSetsTheHandlerAlwaysAndRenegotiatesOnlyWhileJoined) {
    auto* const handler = placeholder<zarvo::parla::video_frame_handler>(1);
    // Reads the core state, not a conference's engine, so it works before any join. It is a lambda
    // so that each check sees the current handler.
    const auto frame_handler = [] {
        return static_cast<const void*>(engine::core_state()->frame_handler);
    };
    // Not joined: the camera only.
    EXPECT_EQ(settled_text(local_video().start(virtual_camera, handler)), "");
    EXPECT_EQ(frame_handler(), handler);
    EXPECT_EQ(settled_text(local_video().stop()), "");
    EXPECT_EQ(frame_handler(), nullptr);
    // The start and stop above both succeeded, yet without a conference there is nothing to
    // renegotiate and so no request.
    EXPECT_TRUE(calls_of(scripted_call::media_start).empty());

    ASSERT_TRUE(join("room-a").resolved());
    EXPECT_EQ(settled_text(local_video().start(virtual_camera, handler)), "");
    EXPECT_EQ(frame_handler(), handler);
    // Exactly one, from the start made while joined. The start before the join must not be sent
    // later by the join itself.
    ASSERT_EQ(calls_of(scripted_call::media_start).size(), 1U);
    EXPECT_EQ(boost::json::parse(calls_of(scripted_call::media_start).front().request.body),
              boost::json::parse(R"({"media":["video"]})"));
    EXPECT_TRUE(joined_engine()->local_video);

    EXPECT_EQ(settled_text(local_video().stop()), "");
    EXPECT_EQ(frame_handler(), nullptr);
    EXPECT_EQ(calls_of(scripted_call::media_stop).size(), 1U);
    EXPECT_FALSE(joined_engine()->local_video);
}

TEST_F(JoinedMedia, TheRemoteVideoSinkIsAppliedAtOnceWhileJoinedElseAtTheNextJoin) {
    // Two different addresses, so that the last check can tell the new sink from the one the join
    // applied.
    auto* const first = placeholder<zarvo::parla::video_sink>(1);
    auto* const second = placeholder<zarvo::parla::video_sink>(2);
    EXPECT_EQ(settled_text(remote_video().set_video_sink(first)), "");
    ASSERT_TRUE(join("room-a").resolved());
    EXPECT_EQ(static_cast<const void*>(joined_engine()->remote_video_sink), first);

    EXPECT_EQ(settled_text(remote_video().set_video_sink(second)), "");
    EXPECT_EQ(static_cast<const void*>(joined_engine()->remote_video_sink), second);
}

TEST_F(JoinedMedia, TheCaptureModeIsStoredAndAppliedWhileJoined) {
    using zarvo::parla::audio_capture_mode::standard;
    using zarvo::parla::audio_capture_mode::unprocessed;
    using internal_mode = zarvo::parla::internal::audio_capture_mode;

    // Stored before the join, applied by it.
    EXPECT_EQ(settled_text(local_audio().set_capture_mode(unprocessed{})), "");
    ASSERT_TRUE(join("room-a").resolved());
    EXPECT_EQ(joined_engine()->capture_mode, internal_mode::unprocessed);

    // The conference carries Opus, which cannot run the standard option: it falls back, in the
    // factory too.
    EXPECT_EQ(settled_text(local_audio().set_capture_mode(standard{1})), "");
    EXPECT_EQ(joined_engine()->capture_mode, internal_mode::standard);
    const auto stored = settle_public(local_audio().get_capture_mode());
    ASSERT_TRUE(stored.resolved());
    ASSERT_TRUE(std::holds_alternative<standard>(*stored.value));
    EXPECT_EQ(std::get<standard>(*stored.value).mode, 0);
    // Three steps have changed or applied the mode by now, and in an ordinary conference none of
    // them sends an audio processing request.
    EXPECT_TRUE(calls_of(scripted_call::audio_processing).empty());
    ASSERT_TRUE(leave().resolved());

    // HMX with Opus also tells the service.
    engine::settings opus;
    opus.hmx_audio_as_opus = true;
    // Configured before the conference is created and joined, so that its engine works with this
    // setting from the start.
    engine::configure(opus);
    join_hmx("hmx-room");
    EXPECT_EQ(settled_text(local_audio().set_capture_mode(unprocessed{})), "");
    const auto processing = calls_of(scripted_call::audio_processing);
    ASSERT_FALSE(processing.empty());
    // The last answer is the one for "hmx-room". The first in the list belongs to "room-a", which
    // has been left by now.
    EXPECT_EQ(processing.back().user_id, calls_of(scripted_call::answer).back().user_id);
}

TEST_F(JoinedMedia, TheMediaIoSettersAreRefusedWhileJoined) {
    auto& media_io = library_->media_io();
    EXPECT_EQ(settled_text(media_io.set_audio_sink(placeholder<zarvo::parla::audio_sink>(1))), "");
    ASSERT_TRUE(join("room-a").resolved());
    EXPECT_EQ(static_cast<const void*>(joined_engine()->sink),
              placeholder<zarvo::parla::audio_sink>(1));
    // The texts are compared exactly, including the two spaces before "Audio" here and in the next
    // message. The encoded video message has just one.
    EXPECT_EQ(settled_text(media_io.set_audio_sink(nullptr)),
              "Cannot set  Audio Sink when conference is active!");
    EXPECT_EQ(settled_text(media_io.set_audio_source(nullptr)),
              "Cannot set  Audio Source when conference is active!");
    EXPECT_EQ(settled_text(media_io.set_encoded_video_sink(nullptr)),
              "Cannot set Encoded Video Sink when conference is active!");
    ASSERT_TRUE(leave().resolved());
    // The same call that was refused above is accepted once the conference has been left.
    EXPECT_EQ(settled_text(media_io.set_audio_sink(nullptr)), "");
}

// A change while the join is under way is taken, but that conference keeps what its join
// started with, also in the engine's initialisation after the held join reply; the next join
// gets the new values.
TEST_F(JoinedMedia, AMediaIoChangeDuringTheJoinWaitsForTheNextJoin) {
    auto& media_io = library_->media_io();
    // Sets all three for one number and expects each setter to succeed, which also shows that a
    // join under way does not count as an active conference.
    const auto set_all = [&media_io](std::uintptr_t n) {
        EXPECT_EQ(settled_text(media_io.set_audio_sink(placeholder<zarvo::parla::audio_sink>(n))),
                  "");
        EXPECT_EQ(
            settled_text(media_io.set_audio_source(placeholder<zarvo::parla::audio_source>(n))),
            "");
        EXPECT_EQ(settled_text(media_io.set_encoded_video_sink(
                      placeholder<zarvo::parla::video_sink_encoded>(n))),
                  "");
    };
    const auto expect_engine_has = [this](std::uintptr_t n) {
        const auto joined = joined_engine();
        // Inside the lambda a failed ASSERT returns from the lambda only, before the empty value
        // would be read.
        ASSERT_TRUE(joined);
        EXPECT_EQ(static_cast<const void*>(joined->sink), placeholder<zarvo::parla::audio_sink>(n));
        EXPECT_EQ(static_cast<const void*>(joined->source),
                  placeholder<zarvo::parla::audio_source>(n));
        EXPECT_EQ(static_cast<const void*>(joined->encoded_sink),
                  placeholder<zarvo::parla::video_sink_encoded>(n));
    };

    set_all(1);
    {
        // The hold is placed before the join starts. Placed later, the reply could slip through
        // and the change would no longer fall inside the join.
        local_service::reply_hold reply =
            service_.hold_replies("POST", "/v1/conferences/room-a/join");
        auto joining = conference().join(record_of("room-a"), audio_only());
        // Once the request has reached the service, the join has begun and cannot finish until the
        // release, so the new values are certain to arrive in the middle of it.
        ASSERT_TRUE(reply.wait_until_reached(5s));
        set_all(2);
        // Has to come before the join is settled, which would otherwise wait for a reply that is
        // still held back.
        reply.release();
        const auto joined = settle_public(std::move(joining));
        ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
    }
    // The setters have taken the values for 2 by now, yet the engine has the sink at 0x10100 and
    // not the one at 0x10200.
    expect_engine_has(1);
    ASSERT_TRUE(leave().resolved());

    ASSERT_TRUE(join("room-b").resolved());
    // No setter was called since the change, so the values for 2 were kept through the first
    // conference and used by this join.
    expect_engine_has(2);
}

}  // namespace
