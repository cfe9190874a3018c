// The engine's answers to representative offers: well-formed SDP that mirrors the offer's
// sections, answers their directions and carries the engine's own credentials.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "media_engine/engine_fixture.hpp"
#include "media_engine/sdp_reader.hpp"

namespace media_engine_test {
namespace {

// What one media section of the answer must look like; sections are matched to the offer's by
// position, not by mid.
struct expected_section {
    std::string kind;
    std::string mid;
    // False means the section must come back with port 0; its credentials are then not checked.
    bool accepted;
    std::string direction;  ///< "" for a data channel
    std::vector<std::string> formats;
};

// One offer, the local sending choices to answer it with, and the answer expected from that
// combination.
struct answer_case {
    const char* name;
    std::string offer;
    bool send_video;
    bool send_audio;
    std::vector<expected_section> sections;
    std::string bundle;  ///< the answer's group attribute, "<absent>" for none
};

// The same offer appears with sending on and off to show that only the audio direction changes,
// from sendrecv to recvonly. The other offers cover rejected sections, which drop out of the
// bundle: with "v" refused, "BUNDLE a v d" is answered by "BUNDLE a d".
std::vector<answer_case> answer_cases() {
    return {
        {"audio and video bundled, sending both",
         alice_audio_and_video(),
         true,
         true,
         // The unknown H265 goes, rtx stays with the VP8 it repairs; the static PCMU is known.
         {{"audio", "0", true, "sendrecv", {"111", "103", "0", "126"}},
          {"video", "1", true, "recvonly", {"96", "97"}}},
         "BUNDLE 0 1"},
        {"audio and video bundled, sending nothing",
         alice_audio_and_video(),
         false,
         false,
         {{"audio", "0", true, "recvonly", {"111", "103", "0", "126"}},
          {"video", "1", true, "recvonly", {"96", "97"}}},
         "BUNDLE 0 1"},
        {"receive-only offer with an unknown codec and a data channel",
         sdp_text({
             "v=0",
             "o=- 77 1 IN IP4 127.0.0.1",
             "s=-",
             "t=0 0",
             "a=group:BUNDLE a v d",
             "m=audio 9 UDP/TLS/RTP/SAVPF 8",
             "c=IN IP4 0.0.0.0",
             "a=setup:actpass",
             "a=mid:a",
             "a=recvonly",
             "m=video 9 UDP/TLS/RTP/SAVPF 100 101",
             "c=IN IP4 0.0.0.0",
             "a=setup:actpass",
             "a=mid:v",
             "a=recvonly",
             "a=rtpmap:100 H265/90000",
             "a=rtpmap:101 rtx/90000",
             "a=fmtp:101 apt=100",
             "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
             "c=IN IP4 0.0.0.0",
             "a=setup:actpass",
             "a=mid:d",
             "a=sctp-port:5000",
             "a=max-message-size:262144",
         }),
         true,
         true,
         {{"audio", "a", true, "sendonly", {"8"}},
          {"video", "v", false, "inactive", {"100", "101"}},
          {"application", "d", true, "", {"webrtc-datachannel"}}},
         "BUNDLE a d"},
        {"unbundled offer with a disabled and an inactive section",
         alice_and_bob_audio(),
         false,
         true,
         {{"audio", "0", true, "sendrecv", {"111"}},
          {"video", "1", false, "inactive", {"96"}},
          {"audio", "2", true, "recvonly", {"111"}}},
         "BUNDLE 0"},
    };
}

// Accepts "sha-256 " followed by 32 bytes, each as two hex digits, with colons between them. That
// is 32 * 3 - 1 = 95 characters after the 8-character prefix, 103 in all.
bool is_fingerprint(const std::string& value) {
    const std::string prefix = "sha-256 ";
    // rfind with position 0 tests only the start of the string. The exact length is settled here,
    // so the loop below needs to check only the character classes.
    if (value.rfind(prefix, 0) != 0 || value.size() != prefix.size() + 32 * 3 - 1) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < value.size(); ++i) {
        // Offsets after the prefix repeat as digit, digit, colon: 0 and 1 are digits, 2 is a
        // colon. The last offset, 94, gives 94 % 3 = 1, so the text must end in a digit.
        const bool separator = (i - prefix.size()) % 3 == 2;
        const char c = value[i];
        // The cast matters because std::isxdigit is undefined for negative values, which a plain
        // char can hold.
        if (separator ? c != ':' : !std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

class EngineAnswer : public engine_fixture {};

TEST_F(EngineAnswer, MirrorsTheOfferSections) {
    for (const answer_case& c : answer_cases()) {
        SCOPED_TRACE(c.name);
        // The last argument asks for a restarted peer connection, so a case does not continue the
        // one before it, although all cases share one fixture object.
        const std::string answer = negotiate(c.offer, c.send_video, c.send_audio, true);
        const description offer = read_description(c.offer);
        const description read = read_description(answer);

        // Uses the same marker as section::attribute, so a missing group line fails with readable
        // text instead of looking like an empty value.
        std::string bundle = "<absent>";
        for (const std::string& a : read.session_attributes) {
            if (a.rfind("group:", 0) == 0) {
                // Drops the six characters of "group:", turning "group:BUNDLE 0 1" into "BUNDLE 0
                // 1".
                bundle = a.substr(6);
            }
        }
        EXPECT_EQ(bundle, c.bundle);

        // These must be ASSERTs: the loop indexes the answer, the offer and the expectation with
        // the same i, and a shorter list would be read past its end.
        ASSERT_EQ(read.sections.size(), offer.sections.size());
        ASSERT_EQ(read.sections.size(), c.sections.size());
        for (std::size_t i = 0; i < c.sections.size(); ++i) {
            SCOPED_TRACE("section " + std::to_string(i));
            const section& got = read.sections[i];
            const expected_section& want = c.sections[i];
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.protocol, offer.sections[i].protocol);
            EXPECT_EQ(got.attribute("mid"), want.mid);
            EXPECT_EQ(got.formats, want.formats);
            // A refused section keeps its place in the answer and is marked by port 0 alone, so
            // both sides of this comparison are booleans.
            EXPECT_EQ(got.port == "0", !want.accepted);
            if (!want.direction.empty()) {
                EXPECT_EQ(got.direction(), want.direction);
            }
            if (!want.accepted) {
                continue;
            }
            // An offer of actpass leaves the DTLS role to the answerer, and the engine is expected
            // to take the active one.
            EXPECT_EQ(got.attribute("setup"), "active");
            EXPECT_TRUE(is_fingerprint(got.attribute("fingerprint")))
                << got.attribute("fingerprint");
            // ICE requires at least 4 characters for the user fragment and 22 for the password. An
            // absent attribute would pass the first of these, since "<absent>" has 8 characters.
            EXPECT_GE(got.attribute("ice-ufrag").size(), 4u);
            EXPECT_GE(got.attribute("ice-pwd").size(), 22u);
            // Guards against an answer that echoes the offer's credentials. Where the offer has
            // none, as in the data channel case, its side reads "<absent>".
            EXPECT_NE(got.attribute("ice-ufrag"), offer.sections[i].attribute("ice-ufrag"));
            EXPECT_NE(got.attribute("fingerprint"), offer.sections[i].attribute("fingerprint"));
            // A msid line must be there exactly when the section sends. A data channel has an
            // empty direction, so it counts as not sending and must have no msid.
            const bool sends = want.direction == "sendrecv" || want.direction == "sendonly";
            EXPECT_EQ(got.attribute("msid") != "<absent>", sends);
        }
    }
}

// The codec lines of the accepted payload types come with the answer; those of dropped ones
// do not.
TEST_F(EngineAnswer, KeepsTheCodecLinesOfAcceptedFormats) {
    const description read = read_description(negotiate(alice_audio_and_video()));
    ASSERT_EQ(read.sections.size(), 2u);
    const section& video = read.sections[1];
    // attribute() returns the first match, so these lines also pin the order: the first rtpmap
    // belongs to 96, the first fmtp to 97.
    EXPECT_EQ(video.attribute("rtpmap"), "96 VP8/90000");
    EXPECT_EQ(video.attribute("rtcp-fb"), "96 nack pli");
    EXPECT_EQ(video.attribute("fmtp"), "97 apt=96");
    // Looks through every attribute, since attribute() would show only the first rtpmap and miss a
    // leftover H265 line further down.
    for (const std::string& a : video.attributes) {
        EXPECT_EQ(a.find("H265"), std::string::npos) << a;
    }
    EXPECT_EQ(read.sections[0].attribute("fmtp"), "111 minptime=10;useinbandfec=1");
    // An empty string means the flag is present; a missing one would read "<absent>".
    EXPECT_EQ(read.sections[0].attribute("rtcp-mux"), "");
}

// Answers of one peer connection keep its credentials and count up the origin's version; a
// restarted peer connection answers with new credentials.
TEST_F(EngineAnswer, CredentialsBelongToThePeerConnection) {
    const auto origin = [](const description& d) { return d.origin; };
    // The order matters: the first two answers come from one peer connection, and the restart has
    // to follow them because it replaces the credentials they share.
    const description first = read_description(negotiate(alice_audio_and_video()));
    const description second = read_description(negotiate(alice_audio_and_video()));
    const description restarted =
        read_description(negotiate(alice_audio_and_video(), true, true, true));

    EXPECT_EQ(first.sections[0].attribute("ice-ufrag"), second.sections[0].attribute("ice-ufrag"));
    EXPECT_EQ(first.sections[0].attribute("fingerprint"),
              second.sections[0].attribute("fingerprint"));
    // The origin value starts with user, session id and version, separated by spaces: "- 77 1"
    // gives id "77" and version 1. The id stays a string because it is only compared, while the
    // version is a number so that the step of one can be checked.
    std::istringstream first_origin(origin(first));
    std::istringstream second_origin(origin(second));
    std::string user, first_id, second_id;
    long first_version = 0, second_version = 0;
    first_origin >> user >> first_id >> first_version;
    second_origin >> user >> second_id >> second_version;
    EXPECT_EQ(first_id, second_id);
    EXPECT_EQ(second_version, first_version + 1);

    EXPECT_NE(restarted.sections[0].attribute("ice-ufrag"),
              first.sections[0].attribute("ice-ufrag"));
    EXPECT_NE(restarted.sections[0].attribute("fingerprint"),
              first.sections[0].attribute("fingerprint"));
}

TEST_F(EngineAnswer, AnswersAnOfferWithLfLineEnds) {
    std::string offer = alice_and_bob_audio();
    std::string lf;
    for (const char c : offer) {
        // Removing each CR leaves bare LF line ends. read_description accepts only CRLF, so the
        // test also shows that the answer does not copy the offer's line ends.
        if (c != '\r') {
            lf += c;
        }
    }
    const description read = read_description(negotiate(lf));
    EXPECT_EQ(read.sections.size(), 3u);
}

}  // namespace
}  // namespace media_engine_test
