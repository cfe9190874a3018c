/*
 * Records each spatial audio setting as one more entry at the end of `actions`, in the order of
 * the calls. Entries are not merged or replaced here: setting the position of one participant
 * twice leaves two entries, the later one last.
 */
#include "zarvo/parla/spatial_audio.hpp"

namespace zarvo::parla {

void spatial_audio_batch_update::set_spatial_position(const std::string& participant_id,
                                                      const spatial_position& new_position) {
    actions.emplace_back(position{participant_id, new_position});
}

void spatial_audio_batch_update::set_spatial_direction(const spatial_direction& direction) {
    actions.emplace_back(direction);
}

void spatial_audio_batch_update::set_spatial_environment(const spatial_scale& scale,
                                                         const spatial_position& forward,
                                                         const spatial_position& up,
                                                         const spatial_position& right) {
    actions.emplace_back(environment{scale, forward, up, right});
}

}  // namespace zarvo::parla
