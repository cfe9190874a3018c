#pragma once

#include <string>
#include <variant>
#include <vector>

#include "zarvo/parla/export.hpp"

namespace zarvo::parla {

/// A participant's position in the scene, or an axis of the environment.
struct spatial_position {
    double x = 0;
    double y = 0;
    double z = 0;
};

/// The local participant's rotation angles, in degrees.
struct spatial_direction {
    double x = 0;
    double y = 0;
    double z = 0;
};

/// Per-axis divisor of positions; every component must be greater than 0 when the batch that
/// carries it is applied.
struct spatial_scale {
    double x = 0;
    double y = 0;
    double z = 0;
};

/// How a conference places its participants in space.
enum class spatial_audio_style : int {
    disabled = 0,
    individual = 1,
    shared = 2,
};

/// Spatial audio changes applied together, in the order they were added, by
/// `services::conference::update_spatial_audio_configuration`. Nothing is checked while adding;
/// the conference checks the batch as a whole when it applies it.
struct ZARVO_PARLA_EXPORT spatial_audio_batch_update {
    /// Places one participant.
    struct position {
        std::string participant_id;
        spatial_position position;
    };

    /// Sets the scale and the axes of the scene.
    struct environment {
        spatial_scale scale;
        spatial_position forward;
        spatial_position up;
        spatial_position right;
    };

    using action = std::variant<position, spatial_direction, environment>;

    /// Appends a `position` action.
    void set_spatial_position(const std::string& participant_id,
                              const spatial_position& new_position);
    /// Appends a direction action.
    void set_spatial_direction(const spatial_direction& direction);
    /// Appends an `environment` action.
    void set_spatial_environment(const spatial_scale& scale, const spatial_position& forward,
                                 const spatial_position& up, const spatial_position& right);

    std::vector<action> actions;
};

}  // namespace zarvo::parla
