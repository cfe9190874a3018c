#pragma once

#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "internal/nuvik/components/spatial_checks.hpp"
#include "internal/nuvik/components/spatial_geometry.hpp"
#include "internal/nuvik/components/spatial_records.hpp"

/// The spatial scene of one conference: the environment, the local participant's position and
/// direction and, in the individual style, where every remote participant is heard. Each
/// placement is used from the SDK queue only; nothing here locks, starts work or keeps a timer.
///
/// Every template takes a traits type that supplies:
/// - `participant_id`: the key of the conference's participant map, ordered by `std::less`
///   (remote participants are kept and recomputed in ascending id order).
///
/// Refusals throw `zarvo::parla::spatial_placement_exception` and leave the placement as it was.
namespace spatialisation {

/// What both placements share: the environment and the local direction. Never used alone.
template <class Traits>
class spatial_placement_base {
public:
    virtual ~spatial_placement_base() = default;

    /// The direction as it was set (angles in degrees).
    virtual audio_cartesian_position get_local_direction() const { return local_direction_; }

    /// Checks the environment (see `check_environment`), then stores it. A refused
    /// environment keeps the previous one.
    virtual void set_environment(const audio_scale& scale, const audio_cartesian_position& forward,
                                 const audio_cartesian_position& up,
                                 const audio_cartesian_position& right) {
        const spatial_environment candidate{scale, forward, up, right};
        check_environment(candidate);
        environment_ = candidate;
    }

    /// Stores the local participant's rotation; refuses "Spatial direction must be finite".
    virtual void set_local_direction(const audio_cartesian_position& direction) {
        check_direction(direction);
        local_direction_ = direction;
    }

    /// Stores the local participant's position; refuses "Spatial position must be finite".
    virtual void set_position_local(const audio_cartesian_position& position) = 0;

    /// The vector (in the environment's axes) as seen from the local participant's direction.
    audio_cartesian_position rotate(const audio_cartesian_position& vector) const {
        return rotate_against(environment_, local_direction_, vector);
    }

protected:
    spatial_placement_base() = default;
    // Copies are for the concrete placements only, which keeps a base from being sliced.
    spatial_placement_base(const spatial_placement_base&) = default;
    spatial_placement_base(spatial_placement_base&&) noexcept = default;
    spatial_placement_base& operator=(const spatial_placement_base&) = default;
    spatial_placement_base& operator=(spatial_placement_base&&) noexcept = default;

    const spatial_environment& environment() const noexcept { return environment_; }
    const audio_cartesian_position& stored_local_direction() const noexcept {
        return local_direction_;
    }

private:
    spatial_environment environment_;
    audio_cartesian_position local_direction_;
};

/// Individual style: the polar position of every remote participant as the local participant
/// hears it, with the ids already reported to the service, so only changes are sent again.
template <class Traits>
class basic_individual_spatial_placement final : public spatial_placement_base<Traits> {
    using base = spatial_placement_base<Traits>;

public:
    using participant_id = typename Traits::participant_id;
    using polar_positions = std::map<participant_id, audio_polar_position>;

    /// Every polar position depends on the environment, so all become changed.
    void set_environment(const audio_scale& scale, const audio_cartesian_position& forward,
                         const audio_cartesian_position& up,
                         const audio_cartesian_position& right) override {
        base::set_environment(scale, forward, up, right);
        reported_.clear();
    }

    /// All participants become changed.
    void set_local_direction(const audio_cartesian_position& direction) override {
        base::set_local_direction(direction);
        reported_.clear();
    }

    /// All participants become changed.
    void set_position_local(const audio_cartesian_position& position) override {
        check_position(position);
        local_position_ = position;
        reported_.clear();
    }

    /// Places one remote participant, replacing its earlier position; only that participant
    /// becomes changed. Refuses "Spatial position must be finite".
    void set_position_remote(const participant_id& id, const audio_cartesian_position& position) {
        check_position(position);
        reported_.erase(id);
        const audio_polar_position polar = polar_position_of(position);
        insert_original(id, position);
        insert_transformed(id, polar);
    }

    /// Recomputes every polar position, then returns those not reported since their last
    /// change.
    polar_positions get_changed() {
        recompute_all();
        polar_positions changed;
        for (const auto& [id, polar] : transformed_) {
            if (reported_.count(id) == 0) {
                changed.emplace(id, polar);
            }
        }
        return changed;
    }

    /// Forgets the participant: its position must be set again before it is reported again.
    void remove(const participant_id& id) {
        reported_.erase(id);
        originals_.erase(id);
        transformed_.erase(id);
    }

    void recompute_all() {
        std::vector<participant_id> ids;
        ids.reserve(originals_.size());
        for (const auto& entry : originals_) {
            ids.push_back(entry.first);
        }
        for (const participant_id& id : ids) {
            recompute_participant(id);
        }
    }

    /// Does nothing for a participant without a position.
    void recompute_participant(const participant_id& id) {
        const auto original = originals_.find(id);
        if (original == originals_.end()) {
            return;
        }
        insert_transformed(id, polar_position_of(original->second));
    }

    /// For the sender, after the service accepted the participant's position.
    void mark_reported(const participant_id& id) { reported_.insert(id); }

    /// For the sender, after the service accepted `sent`: recomputes every participant of it
    /// that still has a position and marks it reported only while its polar position is still
    /// exactly the one sent (a later request may carry a newer one). Both sides are in id order,
    /// so one walk does it, without a lookup per participant.
    void mark_reported_if_unchanged(const polar_positions& sent) {
        auto original = originals_.begin();
        auto transformed = transformed_.begin();  // the same ids, in the same order
        auto hint = reported_.begin();
        for (const auto& [id, polar] : sent) {
            while (original != originals_.end() && original->first < id) {
                ++original;
                ++transformed;
            }
            if (original == originals_.end()) {
                return;
            }
            if (id < original->first) {
                continue;  // forgotten since it was sent
            }
            transformed->second = polar_position_of(original->second);
            const audio_polar_position& current = transformed->second;
            if (current.distance == polar.distance && current.azimuth == polar.azimuth &&
                current.elevation == polar.elevation) {
                hint = std::next(reported_.emplace_hint(hint, id));
            }
        }
    }

    const std::set<participant_id>& reported() const noexcept { return reported_; }
    /// The polar positions as last computed; `get_changed` brings them up to date.
    const polar_positions& transformed() const noexcept { return transformed_; }
    const std::map<participant_id, audio_cartesian_position>& originals() const noexcept {
        return originals_;
    }
    const audio_cartesian_position& local_position() const noexcept { return local_position_; }

private:
    // Private, so that originals and transformed always hold the same ids.
    void insert_original(const participant_id& id, const audio_cartesian_position& position) {
        originals_.insert_or_assign(id, position);
    }

    void insert_transformed(const participant_id& id, const audio_polar_position& polar) {
        transformed_.insert_or_assign(id, polar);
    }

    audio_polar_position polar_position_of(const audio_cartesian_position& position) const {
        return polar_of(
            this->rotate(transform_into(this->environment(), position, local_position_)));
    }

    audio_cartesian_position local_position_;
    std::set<participant_id> reported_;
    std::map<participant_id, audio_cartesian_position> originals_;
    polar_positions transformed_;
};

/// Shared style: only the local participant's own position and direction, expressed in the
/// environment's axes; the service places everyone. No rotation applies here.
template <class Traits>
class basic_shared_spatial_placement final : public spatial_placement_base<Traits> {
    using base = spatial_placement_base<Traits>;

public:
    /// Positions are expressed relative to the scene's fixed origin.
    static constexpr audio_cartesian_position origin{0, 0, 0};

    /// The direction's angles along right, up and forward.
    audio_cartesian_position get_local_direction() const override {
        return project_on_axes(this->environment(), this->stored_local_direction());
    }

    /// The stored local position is expressed in the new environment at once.
    void set_environment(const audio_scale& scale, const audio_cartesian_position& forward,
                         const audio_cartesian_position& up,
                         const audio_cartesian_position& right) override {
        base::set_environment(scale, forward, up, right);
        transform_local_position();
    }

    void set_position_local(const audio_cartesian_position& position) override {
        check_position(position);
        local_position_ = position;
        transform_local_position();
    }

    const audio_cartesian_position& local_position() const noexcept { return local_position_; }
    /// The local position divided by the scale and projected on right, up and forward.
    const audio_cartesian_position& transformed_local_position() const noexcept {
        return transformed_local_position_;
    }

private:
    void transform_local_position() {
        transformed_local_position_ = transform_into(this->environment(), local_position_, origin);
    }

    audio_cartesian_position local_position_;
    audio_cartesian_position transformed_local_position_;
};

}  // namespace spatialisation
