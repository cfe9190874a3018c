/*
 * Sets up the state that the engine tests start from and builds the SDP offers they negotiate
 * with. `SetUp` resets the test controls, then starts a core and an engine that report to two
 * recording listeners, and `TearDown` takes them down in the opposite order. A test drives the
 * engine directly or through `negotiate`, then reads the recorders, which are filled from the
 * engine's and the core's threads, so it has to wait for events before checking them. The two
 * offers share one session origin, so the second can follow the first as an update.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media_engine/recording_listeners.hpp"

namespace media_engine_test {

namespace internal = zarvo::parla::internal;

/// Joins lines into an SDP text with CRLF line ends.
inline std::string sdp_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        // Every line gets the ending, the last one too: {"v=0", "s=-"} becomes "v=0\r\ns=-\r\n".
        // An empty list gives an empty text.
        text += line + "\r\n";
    }
    return text;
}

/// A running core and one engine instance with recording listeners; the test controls start
/// from their defaults.
class engine_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, so that no earlier script can affect the two creations and the call log
        // starts with them.
        testing::reset();
        core = internal::media_engine_base::create(devices, zarvo::parla::log_level::info, {});
        engine = internal::media_engine::create(core, session, "local-user", true, true);
        // The engine just created is the last in the list. Its id is what the controls use to find
        // its state and to fire its events.
        engine_id = testing::live_engines().back();
    }

    void TearDown() override {
        // The engine goes before the core it was created on, and the controls are reset once both
        // are released.
        engine.reset();
        core.reset();
        testing::reset();
    }

    /// One negotiation as the SDK runs it; returns the answer.
    std::string negotiate(const std::string& offer, bool video = true, bool audio = true,
                          bool restart = false) {
        // The order matters: a description needs a peer connection, and candidates and the answer
        // need an applied offer. The engine throws an `engine_error` otherwise.
        engine->create_peer_connection(restart);
        engine->set_remote_description(0, "offer", offer);
        engine->set_local_media(video, audio);
        // An empty list is accepted once an offer is applied, and adds nothing.
        engine->add_ice_candidates({});
        return engine->create_answer();
    }

    // The recorders are declared before the core and the engine. Members are destroyed in reverse
    // order, so the listeners outlast the objects that call them.
    device_recorder devices;
    session_recorder session;
    std::shared_ptr<internal::media_engine_base> core;
    std::unique_ptr<internal::media_engine> engine;
    std::uint64_t engine_id = 0;
};

/// Audio from alice (sendrecv) and video from alice (sendonly), bundled.
inline std::string alice_audio_and_video() {
    // Both sections are in the BUNDLE group. The `msid` lines carry the stream and track names
    // that the tests expect in the track events, such as "alice" and "alice-audio".
    return sdp_text({
        "v=0",
        "o=- 4611731400430051336 2 IN IP4 127.0.0.1",
        "s=-",
        "t=0 0",
        "a=group:BUNDLE 0 1",
        "a=msid-semantic: WMS alice",
        "m=audio 9 UDP/TLS/RTP/SAVPF 111 103 0 126",
        "c=IN IP4 0.0.0.0",
        "a=rtcp:9 IN IP4 0.0.0.0",
        "a=ice-ufrag:offU",
        "a=ice-pwd:offerpasswordoffer123456",
        "a=fingerprint:sha-256 "
        "0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F:20:21:22:23:24:25:26:"
        "27:28:29",
        "a=setup:actpass",
        "a=mid:0",
        "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
        "a=sendrecv",
        "a=msid:alice alice-audio",
        "a=rtcp-mux",
        "a=rtpmap:111 opus/48000/2",
        "a=fmtp:111 minptime=10;useinbandfec=1",
        "a=rtpmap:103 ISAC/16000",
        "a=rtpmap:126 telephone-event/8000",
        "a=ssrc:1111 cname:alice",
        "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98",
        "c=IN IP4 0.0.0.0",
        "a=rtcp:9 IN IP4 0.0.0.0",
        "a=ice-ufrag:offU",
        "a=ice-pwd:offerpasswordoffer123456",
        "a=setup:actpass",
        "a=mid:1",
        "a=sendonly",
        "a=msid:alice alice-video",
        "a=rtcp-mux",
        "a=rtpmap:96 VP8/90000",
        "a=rtcp-fb:96 nack pli",
        "a=rtpmap:97 rtx/90000",
        "a=fmtp:97 apt=96",
        "a=rtpmap:98 H265/90000",
        "a=ssrc:2222 cname:alice",
    });
}

/// Audio from alice and from bob, no video, bundled.
inline std::string alice_and_bob_audio() {
    // The group names mids 0 and 1, so bob's section, mid 2, stands outside it and gets a
    // candidate of its own. The video section keeps its place with port 0, since SDP updates do
    // not remove sections, and bob's audio therefore has index 2.
    return sdp_text({
        "v=0",
        "o=- 4611731400430051336 3 IN IP4 127.0.0.1",
        "s=-",
        "t=0 0",
        "a=group:BUNDLE 0 1",
        "m=audio 9 UDP/TLS/RTP/SAVPF 111",
        "c=IN IP4 0.0.0.0",
        "a=setup:actpass",
        "a=mid:0",
        "a=sendrecv",
        "a=msid:alice alice-audio",
        "a=rtpmap:111 opus/48000/2",
        "m=video 0 UDP/TLS/RTP/SAVPF 96",
        "c=IN IP4 0.0.0.0",
        "a=mid:1",
        "a=inactive",
        "a=rtpmap:96 VP8/90000",
        "m=audio 9 UDP/TLS/RTP/SAVPF 111",
        "c=IN IP4 0.0.0.0",
        "a=setup:actpass",
        "a=mid:2",
        "a=sendonly",
        "a=msid:bob bob-audio",
        "a=rtpmap:111 opus/48000/2",
    });
}

}  // namespace media_engine_test
