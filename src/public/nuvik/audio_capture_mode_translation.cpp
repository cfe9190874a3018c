/*
 * Maps the application's capture mode to the engine's and back. The way in folds the option number
 * to two engine modes and cannot fail; the way out restores option 0 or 1, or `unprocessed`, and
 * can throw.
 */
#include "public/nuvik/audio_capture_mode_translation.hpp"

#include <string>

#include "zarvo/parla/exception.hpp"

namespace zarvo::parla {

internal::audio_capture_mode translate_audio_capture_mode(
    const audio_capture_mode::standard& mode) noexcept {
    // Other options are not kept: option 2 is stored as universal and reads back as option 1.
    return mode.mode == 0 ? internal::audio_capture_mode::standard
                          : internal::audio_capture_mode::universal;
}

public_audio_capture_mode translate_audio_capture_mode(internal::audio_capture_mode mode) {
    switch (mode) {
        case internal::audio_capture_mode::standard:
            return audio_capture_mode::standard{0};
        case internal::audio_capture_mode::universal:
            return audio_capture_mode::standard{1};
        case internal::audio_capture_mode::unprocessed:
            return audio_capture_mode::unprocessed{};
    }
    // Only the three modes are ever stored.
    throw exception("Unknown audio capture mode " + std::to_string(static_cast<int>(mode)));
}

}  // namespace zarvo::parla
