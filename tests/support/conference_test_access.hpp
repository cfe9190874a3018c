#pragma once

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/rest/http_conference.hpp"

namespace nuvik {

/// What tests read inside a conference object, named as its friend. For the SDK thread only.
class conference_test_access {
public:
    /// The builder of the conference's requests, a child of its session's.
    static const http_conf& request_builder(const conference& c) { return c.request_builder_; }
};

}  // namespace nuvik
