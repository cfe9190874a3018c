#pragma once

#include <string>

#include "internal/nuvik/rest/json/converters.hpp"

// Records that the conference calls write and the join reply, the media reply and the pushed
// offer read alike.

namespace nuvik {

/// An ICE candidate.
struct Candidate {
    /// The media stream identification.
    field<std::string, BOOST_METAPARSE_STRING("mid")> mid;
    /// The index of the media line; a wider integer keeps its low 32 bits.
    field<int, BOOST_METAPARSE_STRING("mline_index")> mline_index;
    /// The candidate line.
    field<std::string, BOOST_METAPARSE_STRING("sdp")> sdp;
};

/// The service's session description: its type and SDP text go to the media engine.
struct Description {
    field<std::string, BOOST_METAPARSE_STRING("type")> type;
    field<std::string, BOOST_METAPARSE_STRING("oid")> oid;
    field<std::string, BOOST_METAPARSE_STRING("sdp")> sdp;
};

struct Wasm {
    field<bool, BOOST_METAPARSE_STRING("enabled")> enabled;
};

}  // namespace nuvik
