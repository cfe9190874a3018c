#pragma once

namespace zarvo::parla::audio_capture_mode {

/// Capture without processing.
struct unprocessed {};

/// Capture with processing: 0 selects the default processing, any other value the universal
/// processing.
struct standard {
    int mode = 0;
};

}  // namespace zarvo::parla::audio_capture_mode
