#pragma once

#include <string>

namespace zarvo::parla {

/// How loud one participant is heard.
struct audio_level {
    std::string participant_id;
    float level = 0;
};

}  // namespace zarvo::parla
