#pragma once

#include <cmath>

#include "internal/nuvik/components/spatial_quaternion.hpp"
#include "internal/nuvik/components/spatial_records.hpp"

/// The placement's arithmetic, free of any state: a point into the scene's frame, a vector
/// turned back by the listener's direction, and a vector as distance and angles.
namespace spatialisation {

inline constexpr double degrees_to_radians = 0.017453292519943295;
inline constexpr double radians_to_degrees = 57.29577951308232;

/// Summed in the order x, y, z, so every caller rounds alike.
inline double dot(const audio_cartesian_position& a, const audio_cartesian_position& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

/// The vector's components along right, up and forward. With axis-aligned unit axes this only
/// reorders and negates components.
inline audio_cartesian_position project_on_axes(const spatial_environment& environment,
                                                const audio_cartesian_position& vector) {
    return {dot(vector, environment.right), dot(vector, environment.up),
            dot(vector, environment.forward)};
}

/// The point's offset from origin in scene units (divided by the scale), along right, up and
/// forward. A zero scale gives a zero component rather than a division by zero.
inline audio_cartesian_position transform_into(const spatial_environment& environment,
                                               const audio_cartesian_position& point,
                                               const audio_cartesian_position& origin) {
    const auto scaled = [](double to, double from, double scale) {
        return scale == 0 ? 0.0 : (to - from) / scale;
    };
    const audio_cartesian_position offset{scaled(point.x, origin.x, environment.scale.x),
                                          scaled(point.y, origin.y, environment.scale.y),
                                          scaled(point.z, origin.z, environment.scale.z)};
    return project_on_axes(environment, offset);
}

/// The vector (in the scene's frame) as the listener turned by direction sees it. The angles
/// are read through the axes; q = qu ⊗ qr ⊗ qf turns the listener, so the world turns the
/// other way, by the conjugate: q* ⊗ v ⊗ q.
inline audio_cartesian_position rotate_against(const spatial_environment& environment,
                                               const audio_cartesian_position& direction,
                                               const audio_cartesian_position& vector) {
    const auto half_radians = [](double degrees) { return degrees * degrees_to_radians * 0.5; };
    const double right = half_radians(dot(direction, environment.right));
    const double up = half_radians(dot(direction, environment.up));
    const double forward = half_radians(dot(direction, environment.forward));
    const quaternion about_right{std::cos(right), std::sin(right), 0, 0};
    const quaternion about_up{std::cos(up), 0, std::sin(up), 0};
    const quaternion about_forward{std::cos(forward), 0, 0, std::sin(forward)};
    const quaternion q = about_up * about_right * about_forward;
    const quaternion turned = conjugate(q) * quaternion{0, vector.x, vector.y, vector.z} * q;
    return {turned.x, turned.y, turned.z};
}

/// Distance, then azimuth atan2(−x, z) (positive to the left) and elevation (positive upwards)
/// in degrees. The listener's own point has no direction: all three are 0.
inline audio_polar_position polar_of(const audio_cartesian_position& vector) {
    const double distance =
        std::sqrt((vector.x * vector.x + vector.y * vector.y) + vector.z * vector.z);
    if (distance == 0) {
        return {0, 0, 0};
    }
    return {distance, std::atan2(-vector.x, vector.z) * radians_to_degrees,
            std::asin(vector.y / distance) * radians_to_degrees};
}

}  // namespace spatialisation
