#pragma once

#include <variant>

#include "zarvo/parla/audio_capture_mode.hpp"
#include "zarvo/parla/media_engine_data.hpp"

namespace zarvo::parla {

/// The public capture mode as the application reads it back.
using public_audio_capture_mode =
    std::variant<audio_capture_mode::unprocessed, audio_capture_mode::standard>;

/// The engine's mode of a standard capture: option 0 is the default processing, any other
/// option the universal one.
internal::audio_capture_mode translate_audio_capture_mode(
    const audio_capture_mode::standard& mode) noexcept;

/// The public form of a stored mode: `standard` with option 0 or 1, or `unprocessed`. Throws
/// `zarvo::parla::exception` for a value outside the engine's three modes.
public_audio_capture_mode translate_audio_capture_mode(internal::audio_capture_mode mode);

}  // namespace zarvo::parla
