/*
 * Draws the random values that identify one peer connection from the caller's generator. The
 * helpers advance that generator in turn, so the order of the draws in make_answerer decides which
 * value each field gets from a given seed.
 */
#include "peer_identity.hpp"

#include <cstdio>
#include <string>

namespace parla_media {

namespace {

// The characters ICE allows in its credentials.
constexpr char kIceChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string ice_text(std::mt19937_64& random, int length) {
    // sizeof is 65 with the terminating NUL and the upper bound is inclusive, so 63 picks the last
    // character.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kIceChars) - 2);
    std::string text;
    for (int i = 0; i < length; ++i) {
        text += kIceChars[pick(random)];
    }
    return text;
}

std::string alphanumeric(std::mt19937_64& random, int length) {
    std::string text = ice_text(random, length);
    for (char& c : text) {
        if (c == '+' || c == '/') {
            c = 'x';
        }
    }
    return text;
}

std::string sha256_fingerprint(std::mt19937_64& random) {
    std::uniform_int_distribution<unsigned> byte(0, 255);
    std::string text = "sha-256 ";
    for (int i = 0; i < 32; ++i) {
        // Holds a colon, two hex digits and the NUL.
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", byte(random));
        text += hex;
    }
    return text;
}

}  // namespace

sdp::answerer make_answerer(std::mt19937_64& random) {
    // Starting at 1 keeps 0 from being drawn as an SSRC.
    std::uniform_int_distribution<std::uint32_t> ssrc(1, 0xFFFFFFFFu);
    sdp::answerer me;
    me.ice_ufrag = ice_text(random, 8);
    me.ice_pwd = ice_text(random, 24);
    me.fingerprint = sha256_fingerprint(random);
    me.session_id = random() >> 1;  // a positive 63-bit number, as "o=" lines carry
    me.version = 1;
    me.stream_id = alphanumeric(random, 12);
    me.cname = alphanumeric(random, 16);
    me.audio_ssrc = ssrc(random);
    me.video_ssrc = ssrc(random);
    return me;
}

}  // namespace parla_media
