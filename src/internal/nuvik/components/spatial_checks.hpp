#pragma once

#include <cmath>

#include "internal/nuvik/components/spatial_geometry.hpp"
#include "internal/nuvik/components/spatial_records.hpp"
#include "zarvo/parla/exception.hpp"

/// What the placement refuses, each with `zarvo::parla::spatial_placement_exception`. Every
/// comparison is exact: an axis of 0.99999 is not a unit axis.
namespace spatialisation {

/// Each component 0 or ±1, exactly one of them non-zero. A NaN component fails.
inline bool is_unit_axis(const audio_cartesian_position& axis) {
    const auto zero_or_unit = [](double component) {
        return component == 0 || std::abs(component) == 1;
    };
    return zero_or_unit(axis.x) && zero_or_unit(axis.y) && zero_or_unit(axis.z) &&
           std::abs(axis.x) + std::abs(axis.y) + std::abs(axis.z) == 1;
}

/// Throws for the first rule the environment breaks, in this order: each axis aligned and of
/// unit length, the axes pairwise orthogonal, each scale component a finite number above 0
/// (NaN and infinities included, which a mere sign test would let through). Either handedness
/// of the axes is accepted.
inline void check_environment(const spatial_environment& environment) {
    using axis_member = audio_cartesian_position spatial_environment::*;
    struct axis_rule {
        axis_member axis;
        const char* message;
    };
    static constexpr axis_rule axis_rules[] = {
        {&spatial_environment::forward,
         "SpatialEnvironment::forward must be a unit vector aligned with the global x,y or z axis"},
        {&spatial_environment::up,
         "SpatialEnvironment::up must be a unit vector aligned with the global x,y or z axis"},
        {&spatial_environment::right,
         "SpatialEnvironment::right must be a unit vector aligned with the global x,y or z axis"},
    };
    for (const axis_rule& rule : axis_rules) {
        if (!is_unit_axis(environment.*rule.axis)) {
            throw zarvo::parla::spatial_placement_exception(rule.message);
        }
    }

    struct orthogonality_rule {
        axis_member first;
        axis_member second;
        const char* message;
    };
    static constexpr orthogonality_rule orthogonality_rules[] = {
        {&spatial_environment::forward, &spatial_environment::up,
         "Forward and up must be orthogonal vectors"},
        {&spatial_environment::forward, &spatial_environment::right,
         "Forward and right must be orthogonal vectors"},
        {&spatial_environment::up, &spatial_environment::right,
         "Right and up must be orthogonal vectors"},
    };
    for (const orthogonality_rule& rule : orthogonality_rules) {
        if (dot(environment.*rule.first, environment.*rule.second) != 0) {
            throw zarvo::parla::spatial_placement_exception(rule.message);
        }
    }

    struct scale_rule {
        double audio_scale::*component;
        const char* message;
    };
    static constexpr scale_rule scale_rules[] = {
        {&audio_scale::x, "Scale.x must be a positive non-zero number"},
        {&audio_scale::y, "Scale.y must be a positive non-zero number"},
        {&audio_scale::z, "Scale.z must be a positive non-zero number"},
    };
    for (const scale_rule& rule : scale_rules) {
        const double component = environment.scale.*rule.component;
        if (!(std::isfinite(component) && component > 0)) {
            throw zarvo::parla::spatial_placement_exception(rule.message);
        }
    }
}

inline bool is_finite(const audio_cartesian_position& vector) {
    return std::isfinite(vector.x) && std::isfinite(vector.y) && std::isfinite(vector.z);
}

/// A NaN or infinite coordinate would make every polar position computed from it meaningless
/// and cannot be sent.
inline void check_position(const audio_cartesian_position& position) {
    if (!is_finite(position)) {
        throw zarvo::parla::spatial_placement_exception("Spatial position must be finite");
    }
}

inline void check_direction(const audio_cartesian_position& direction) {
    if (!is_finite(direction)) {
        throw zarvo::parla::spatial_placement_exception("Spatial direction must be finite");
    }
}

}  // namespace spatialisation
