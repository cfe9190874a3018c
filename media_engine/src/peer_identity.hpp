#pragma once

#include <random>

#include "sdp.hpp"

namespace parla_media {

/// Fresh ICE credentials, DTLS fingerprint, session id, stream and SSRCs for a new peer
/// connection, drawn from `random`.
sdp::answerer make_answerer(std::mt19937_64& random);

}  // namespace parla_media
