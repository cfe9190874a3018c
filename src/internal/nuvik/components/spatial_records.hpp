#pragma once

#include "zarvo/parla/spatial_audio.hpp"

/// The values the spatial placement works on. Every component is a double; angles are in
/// degrees.
namespace spatialisation {

/// A position, an environment axis, the local direction (three angles) or a turned vector.
struct audio_cartesian_position {
    double x = 0;
    double y = 0;
    double z = 0;
};

/// Per-axis divisor of the offsets between positions.
struct audio_scale {
    double x = 0;
    double y = 0;
    double z = 0;
};

/// A remote participant as the local participant hears it.
struct audio_polar_position {
    double distance = 0;
    double azimuth = 0;
    double elevation = 0;
};

/// The scene's frame: the scale and the three axes, each aligned with a global axis. Starts as
/// the global frame itself, forward along z, up along y and right along x.
struct spatial_environment {
    audio_scale scale{1, 1, 1};
    audio_cartesian_position forward{0, 0, 1};
    audio_cartesian_position up{0, 1, 0};
    audio_cartesian_position right{1, 0, 0};
};

// The public records are copied component by component, x to x, y to y and z to z.
inline audio_cartesian_position to_cartesian(const zarvo::parla::spatial_position& position) {
    return {position.x, position.y, position.z};
}

inline audio_cartesian_position to_cartesian(const zarvo::parla::spatial_direction& direction) {
    return {direction.x, direction.y, direction.z};
}

inline audio_scale to_scale(const zarvo::parla::spatial_scale& scale) {
    return {scale.x, scale.y, scale.z};
}

}  // namespace spatialisation
