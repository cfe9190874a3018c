#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "internal/nuvik/components/spatialisation.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using spatialisation::audio_cartesian_position;
using spatialisation::audio_polar_position;
using spatialisation::audio_scale;

// What the conference's manager will instantiate the placements with.
struct placement_traits {
    using participant_id = std::string;
};

using individual_placement = spatialisation::basic_individual_spatial_placement<placement_traits>;
using shared_placement = spatialisation::basic_shared_spatial_placement<placement_traits>;
using any_placement = spatialisation::spatial_placement_base<placement_traits>;

// The manager holds one of the two in place, chosen at its construction.
static_assert(std::is_move_constructible_v<std::variant<individual_placement, shared_placement>>);

constexpr double tolerance = 1e-9;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const double root2 = std::sqrt(2.0);
const double root3 = std::sqrt(3.0);
const double root5 = std::sqrt(5.0);
// asin(1/3), asin(3/5) = atan(3/4), asin(1/√3) and atan(1/2), in degrees.
constexpr double asin_third = 19.47122063449069;
constexpr double atan_three_quarters = 36.86989764584402;
constexpr double asin_root_third = 35.26438968275466;
constexpr double atan_half = 26.56505117707799;

using environment = spatialisation::spatial_environment;

const environment global_frame{};
// Turned round about up: still right-handed (right × up = forward).
const environment turned_round{{1, 1, 1}, {0, 0, -1}, {0, 1, 0}, {-1, 0, 0}};
// Right mirrored: left-handed (right × up = −forward).
const environment mirrored_right{{1, 1, 1}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
// Up flipped: left-handed as well.
const environment upside_down{{1, 1, 1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}};
// Forward along global x, up along z, right along y.
const environment permuted{{1, 1, 1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}};

void apply(any_placement& placement, const environment& scene) {
    placement.set_environment(scene.scale, scene.forward, scene.up, scene.right);
}

struct hearing_case {
    const char* name;
    environment scene;
    audio_cartesian_position direction;
    audio_cartesian_position local;
    audio_cartesian_position remote;
    audio_polar_position expected;
    bool straight_behind = false;  // only |azimuth| is 180; its sign follows a zero's sign
};

// In the rows: d = (remote − local) / scale, then (x, y, z) = (d·right, d·up, d·forward), then
// turned back by the direction: v' = Rz(−θf)·Rx(−θr)·Ry(−θu)·v with θr = direction·right,
// θu = direction·up, θf = direction·forward. Distance |v'|, azimuth atan2(−x, z), elevation
// asin(y / distance). Ry(−90): (x, y, z) → (−z, y, x); Rx(−90): (x, y, z) → (x, z, −y);
// Rz(−90): (x, y, z) → (y, −x, z).
const hearing_case hearing_cases[] = {
    // (1, 0, 0): atan2(−1, 0) = −90.
    {"Right", global_frame, {}, {}, {1, 0, 0}, {1, -90, 0}},
    // (−1, 0, 0): atan2(1, 0) = 90.
    {"Left", global_frame, {}, {}, {-1, 0, 0}, {1, 90, 0}},
    // (0, 0, 1): atan2(−0, 1) = 0.
    {"Ahead", global_frame, {}, {}, {0, 0, 1}, {1, 0, 0}},
    // (0, 0, −1): atan2(−0, −1) = ±180.
    {"Behind", global_frame, {}, {}, {0, 0, -1}, {1, 180, 0}, true},
    // (0, 1, 1): distance √2, elevation asin(1/√2) = 45.
    {"AboveAhead", global_frame, {}, {}, {0, 1, 1}, {root2, 0, 45}},
    // (0, −1, 1): elevation asin(−1/√2) = −45.
    {"BelowAhead", global_frame, {}, {}, {0, -1, 1}, {root2, 0, -45}},
    // (1, 1, 1): distance √3, atan2(−1, 1) = −45, asin(1/√3).
    {"Diagonal", global_frame, {}, {}, {1, 1, 1}, {root3, -45, asin_root_third}},
    // d = 0: all zero.
    {"OwnPosition", global_frame, {}, {2, -3, 4}, {2, -3, 4}, {0, 0, 0}},
    // d = (3, 0, −4): distance 5, atan2(−3, −4) = −180 + atan(3/4).
    {"MovedLocal", global_frame, {}, {1, 2, 3}, {4, 2, -1}, {5, -180 + atan_three_quarters, 0}},
    // d = (6 − 2, 4, 1) / (2, 4, 0.5) = (2, 1, 2): distance 3, atan2(−2, 2) = −45, asin(1/3).
    {"NonUniformScale",
     {{2, 4, 0.5}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
     {},
     {2, 0, 0},
     {6, 4, 1},
     {3, -45, asin_third}},
    // d = (1, 0, −2): x = −1, y = 0, z = 2: distance √5, atan2(1, 2) = atan(1/2).
    {"TurnedRoundAxes", turned_round, {}, {}, {1, 0, -2}, {root5, atan_half, 0}},
    // d = (2, 1, 2): x = −2, y = 1, z = 2: distance 3, atan2(2, 2) = 45, asin(1/3).
    {"LeftHandedMirroredRight", mirrored_right, {}, {}, {2, 1, 2}, {3, 45, asin_third}},
    // d = (0, 3, 4): x = 0, y = −3, z = 4: distance 5, elevation −asin(3/5).
    {"LeftHandedUpsideDown", upside_down, {}, {}, {0, 3, 4}, {5, 0, -atan_three_quarters}},
    // d = (2, −2, 1): x = d.y = −2, y = d.z = 1, z = d.x = 2: distance 3, 45, asin(1/3).
    {"PermutedAxes", permuted, {}, {}, {2, -2, 1}, {3, 45, asin_third}},
    // θu = 30: Ry(−30)·(0, 0, 2) = (2·sin(−30), 0, 2·cos 30) = (−1, 0, √3): atan2(1, √3) = 30.
    {"TurnAboutUp", global_frame, {0, 30, 0}, {}, {0, 0, 2}, {2, 30, 0}},
    // θr = 30: Rx(−30)·(0, 0, 2) = (0, 2·sin 30, 2·cos 30) = (0, 1, √3): elevation 30.
    {"TurnAboutRight", global_frame, {30, 0, 0}, {}, {0, 0, 2}, {2, 0, 30}},
    // θf = 90: Rz(−90)·(1, 0, 1) = (0, −1, 1): distance √2, elevation −45.
    {"TurnAboutForward", global_frame, {0, 0, 90}, {}, {1, 0, 1}, {root2, 0, -45}},
    // θr = θu = 90: Rx(−90)·Ry(−90)·(1, 0, 1) = Rx(−90)·(−1, 0, 1) = (−1, 1, 0): atan2(1, 0) = 90,
    // asin(1/√2) = 45. Turning by q instead gives (0, −1, −1), the other product order
    // (0, 1, 1) and both wrong (1, 1, 0): all three differ from this one.
    {"TurnAboutUpAndRight", global_frame, {90, 90, 0}, {}, {1, 0, 1}, {root2, 90, 45}},
    // Angles are read through the axes: θr = (30, 0, 0)·(−1, 0, 0) = −30;
    // Rx(30)·(0, 0, 2) = (0, −2·sin 30, 2·cos 30) = (0, −1, √3): elevation −30.
    {"TurnReadThroughMirroredRight", mirrored_right, {30, 0, 0}, {}, {0, 0, 2}, {2, 0, -30}},
    // θu = (0, 0, 90)·(0, 0, 1) = 90; d = (4, 0, 3): x = 0, y = 3, z = 4;
    // Ry(−90)·(0, 3, 4) = (−4, 3, 0): distance 5, atan2(4, 0) = 90, asin(3/5).
    {"TurnReadThroughPermutedAxes",
     permuted,
     {0, 0, 90},
     {},
     {4, 0, 3},
     {5, 90, atan_three_quarters}},
    // The turn applies after the transform: d = ((1, 1, 5) − (1, 1, 1)) / 2 = (0, 0, 2);
    // Ry(−90)·(0, 0, 2) = (−2, 0, 0): atan2(2, 0) = 90.
    {"TurnOfMovedLocalInScaledScene",
     {{2, 2, 2}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
     {0, 90, 0},
     {1, 1, 1},
     {1, 1, 5},
     {2, 90, 0}},
};

void PrintTo(const hearing_case& row, std::ostream* out) {
    *out << row.name;
}

void expect_heard(const audio_polar_position& heard, const hearing_case& row) {
    EXPECT_NEAR(heard.distance, row.expected.distance, tolerance);
    if (row.straight_behind) {
        EXPECT_NEAR(std::abs(heard.azimuth), 180, tolerance);
    } else {
        EXPECT_NEAR(heard.azimuth, row.expected.azimuth, tolerance);
    }
    EXPECT_NEAR(heard.elevation, row.expected.elevation, tolerance);
}

class HearingTest : public ::testing::TestWithParam<hearing_case> {};

TEST_P(HearingTest, SceneSetBeforeTheRemotePosition) {
    const hearing_case& row = GetParam();
    individual_placement placement;
    apply(placement, row.scene);
    placement.set_local_direction(row.direction);
    placement.set_position_local(row.local);
    placement.set_position_remote("remote", row.remote);

    // Computed when the position is set, and the same after the recompute.
    expect_heard(placement.transformed().at("remote"), row);
    const auto changed = placement.get_changed();
    ASSERT_EQ(changed.size(), 1u);
    expect_heard(changed.at("remote"), row);
}

TEST_P(HearingTest, SceneChangedAfterTheRemotePosition) {
    const hearing_case& row = GetParam();
    individual_placement placement;
    placement.set_position_remote("remote", row.remote);
    placement.mark_reported("remote");
    apply(placement, row.scene);
    placement.set_local_direction(row.direction);
    placement.set_position_local(row.local);

    const auto changed = placement.get_changed();
    ASSERT_EQ(changed.size(), 1u);
    expect_heard(changed.at("remote"), row);
}

INSTANTIATE_TEST_SUITE_P(Scenes, HearingTest, ::testing::ValuesIn(hearing_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SpatialPlacementTest, FiniteInputThatOverflowsIsKeptForTheSenderToRefuse) {
    // Only non-finite input is refused; a finite one may still overflow in the division by the
    // scale, which the sender finds when it writes the body.
    individual_placement placement;
    placement.set_environment({1e-300, 1, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0});
    placement.set_position_remote("far", {1e300, 0, 0});
    EXPECT_FALSE(std::isfinite(placement.get_changed().at("far").distance));
}

// --- Change tracking (individual style) -----------------------------------------------------

class ChangeTrackingTest : public ::testing::Test {
protected:
    // a and b placed and reported, so nothing is changed.
    void SetUp() override {
        placement_.set_position_remote("a", {1, 0, 0});
        placement_.set_position_remote("b", {0, 0, 1});
        placement_.mark_reported("a");
        placement_.mark_reported("b");
        ASSERT_TRUE(placement_.get_changed().empty());
    }

    std::set<std::string> changed_ids() {
        std::set<std::string> ids;
        for (const auto& entry : placement_.get_changed()) {
            ids.insert(entry.first);
        }
        return ids;
    }

    individual_placement placement_;
};

TEST_F(ChangeTrackingTest, ARemotePositionChangesOnlyThatParticipant) {
    placement_.set_position_remote("b", {0, 0, -2});
    placement_.set_position_remote("c", {-1, 0, 0});
    EXPECT_EQ(changed_ids(), (std::set<std::string>{"b", "c"}));
}

TEST_F(ChangeTrackingTest, SceneChangesMakeEveryoneChanged) {
    const std::pair<const char*, std::function<void(individual_placement&)>> changes[] = {
        {"direction",
         [](individual_placement& p) {
             p.set_local_direction({0, 10, 0});
         }},
        {"environment", [](individual_placement& p) { apply(p, turned_round); }},
        {"local position",
         [](individual_placement& p) {
             p.set_position_local({0, 0, 5});
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change(placement_);
        EXPECT_EQ(changed_ids(), (std::set<std::string>{"a", "b"}));
        placement_.mark_reported("a");
        placement_.mark_reported("b");
    }
}

TEST_F(ChangeTrackingTest, TheLastPositionSetBeforeASendCounts) {
    placement_.set_position_remote("a", {-1, 0, 0});
    placement_.set_position_remote("a", {0, 0, -3});
    EXPECT_EQ(placement_.originals().at("a").z, -3);
    const auto changed = placement_.get_changed();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_NEAR(changed.at("a").distance, 3, tolerance);
}

TEST_F(ChangeTrackingTest, RemoveForgetsThePositionUntilItIsSetAgain) {
    placement_.remove("a");
    placement_.remove("unknown");
    placement_.set_local_direction({0, 20, 0});
    EXPECT_EQ(changed_ids(), (std::set<std::string>{"b"}));
    EXPECT_EQ(placement_.originals().count("a"), 0u);
    EXPECT_EQ(placement_.reported().count("a"), 0u);

    placement_.set_position_remote("a", {1, 0, 0});
    EXPECT_EQ(changed_ids(), (std::set<std::string>{"a", "b"}));
}

TEST_F(ChangeTrackingTest, ASentListIsMarkedReportedOnlyWhereItIsStillCurrent) {
    // "0" and "z" sort before and after every placed id; "c" is placed but not sent.
    placement_.set_position_remote("0", {2, 0, 0});
    placement_.set_position_remote("a", {-1, 0, 0});
    placement_.set_position_remote("c", {0, 0, -1});
    placement_.set_position_remote("z", {0, 3, 0});
    auto sent = placement_.get_changed();
    sent.erase("c");
    sent.emplace("b", placement_.transformed().at("b"));  // reported already
    sent.emplace("gone", audio_polar_position{1, 2, 3});  // never placed

    placement_.set_position_remote("a", {0, 0, 4});  // moved since it was sent
    placement_.remove("z");                          // forgotten since it was sent
    placement_.mark_reported_if_unchanged(sent);
    EXPECT_EQ(placement_.reported(), (std::set<std::string>{"0", "b"}));
    EXPECT_EQ(changed_ids(), (std::set<std::string>{"a", "c"}));

    // A turn after the send changes every polar position: the sent ones are recomputed, kept
    // and, no longer the ones sent, stay changed.
    sent = placement_.get_changed();
    placement_.set_local_direction({0, 90, 0});
    placement_.mark_reported_if_unchanged(sent);
    EXPECT_EQ(placement_.reported(), (std::set<std::string>{}));
    EXPECT_NEAR(placement_.transformed().at("a").azimuth, placement_.get_changed().at("a").azimuth,
                tolerance);
    EXPECT_NE(placement_.transformed().at("a").azimuth, sent.at("a").azimuth);
}

// --- Shared style ----------------------------------------------------------------------------

void expect_vector(const audio_cartesian_position& actual, const audio_cartesian_position& want) {
    EXPECT_NEAR(actual.x, want.x, tolerance);
    EXPECT_NEAR(actual.y, want.y, tolerance);
    EXPECT_NEAR(actual.z, want.z, tolerance);
}

// Scale (2, 4, 0.5), forward along global x, up along z, right along y.
const environment scaled_permuted{{2, 4, 0.5}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}};

TEST(SharedPlacementTest, LocalPositionIsScaledAndProjectedWhicheverComesFirst) {
    // d = (2, 12, 1) / (2, 4, 0.5) = (1, 3, 2): (d·right, d·up, d·forward) = (3, 2, 1).
    const audio_cartesian_position position{2, 12, 1};
    const audio_cartesian_position expected{3, 2, 1};

    shared_placement environment_first;
    apply(environment_first, scaled_permuted);
    environment_first.set_position_local(position);
    expect_vector(environment_first.transformed_local_position(), expected);

    shared_placement position_first;
    position_first.set_position_local(position);
    expect_vector(position_first.transformed_local_position(), position);
    apply(position_first, scaled_permuted);
    expect_vector(position_first.transformed_local_position(), expected);
}

TEST(SharedPlacementTest, DirectionIsProjectedOnTheAxesAndTurnsNothing) {
    shared_placement placement;
    apply(placement, scaled_permuted);
    placement.set_position_local({2, 12, 1});
    placement.set_local_direction({10, 20, 30});
    // (direction·right, direction·up, direction·forward) = (20, 30, 10).
    expect_vector(placement.get_local_direction(), {20, 30, 10});
    expect_vector(placement.transformed_local_position(), {3, 2, 1});

    // Projected when read, so a later environment applies to the stored direction.
    apply(placement, global_frame);
    expect_vector(placement.get_local_direction(), {10, 20, 30});
}

TEST(IndividualPlacementTest, DirectionIsReturnedAsSet) {
    individual_placement placement;
    apply(placement, scaled_permuted);
    placement.set_local_direction({10, 20, 30});
    expect_vector(placement.get_local_direction(), {10, 20, 30});
}

// --- Refusals --------------------------------------------------------------------------------

// The refusal's message, or what happened instead.
std::string refusal_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const zarvo::parla::spatial_placement_exception& refused) {
        return refused.what();
    } catch (...) {
        return "another exception";
    }
    return "accepted";
}

const std::string forward_message =
    "SpatialEnvironment::forward must be a unit vector aligned with the global x,y or z axis";
const std::string up_message =
    "SpatialEnvironment::up must be a unit vector aligned with the global x,y or z axis";
const std::string right_message =
    "SpatialEnvironment::right must be a unit vector aligned with the global x,y or z axis";
const std::string scale_x_message = "Scale.x must be a positive non-zero number";
const std::string scale_y_message = "Scale.y must be a positive non-zero number";
const std::string scale_z_message = "Scale.z must be a positive non-zero number";
const std::string position_message = "Spatial position must be finite";
const std::string direction_message = "Spatial direction must be finite";

enum class target { environment, direction, local_position, remote_position };

struct refusal_case {
    const char* name;
    target applies_to;
    environment scene;                // for target::environment
    audio_cartesian_position vector;  // for the others
    std::string message;
};

environment with_forward(audio_cartesian_position forward) {
    environment scene;
    scene.forward = forward;
    return scene;
}

environment with_up(audio_cartesian_position up) {
    environment scene;
    scene.up = up;
    return scene;
}

environment with_right(audio_cartesian_position right) {
    environment scene;
    scene.right = right;
    return scene;
}

environment with_scale(audio_scale scale) {
    environment scene;
    scene.scale = scale;
    return scene;
}

// In the order the rules are checked.
const refusal_case refusal_cases[] = {
    {"ForwardHalf", target::environment, with_forward({0, 0, 0.5}), {}, forward_message},
    {"ForwardNearlyOne", target::environment, with_forward({0, 0, 0.99999}), {}, forward_message},
    {"ForwardTwoAxes", target::environment, with_forward({1, 1, 0}), {}, forward_message},
    {"ForwardZero", target::environment, with_forward({0, 0, 0}), {}, forward_message},
    {"ForwardNaN", target::environment, with_forward({0, nan, 1}), {}, forward_message},
    {"ForwardInfinite", target::environment, with_forward({0, 0, inf}), {}, forward_message},
    {"UpTwoAxes", target::environment, with_up({0, 1, -1}), {}, up_message},
    {"UpNaN", target::environment, with_up({nan, 1, 0}), {}, up_message},
    {"RightNegativeHalf", target::environment, with_right({-0.5, 0, 0}), {}, right_message},
    // Each axis passes its own test before any pair is compared, and the axes before the scale.
    {"RightBadAndScaleZero",
     target::environment,
     {{0, 1, 1}, {0, 0, 1}, {0, 1, 0}, {2, 0, 0}},
     {},
     right_message},
    {"ForwardEqualsUp",
     target::environment,
     {{1, 1, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}},
     {},
     "Forward and up must be orthogonal vectors"},
    {"ForwardOppositeRight",
     target::environment,
     {{1, 1, 1}, {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
     {},
     "Forward and right must be orthogonal vectors"},
    {"UpEqualsRight",
     target::environment,
     {{1, 1, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}},
     {},
     "Right and up must be orthogonal vectors"},
    {"ScaleXZero", target::environment, with_scale({0, 1, 1}), {}, scale_x_message},
    {"ScaleXNegativeZero", target::environment, with_scale({-0.0, 1, 1}), {}, scale_x_message},
    {"ScaleXNaN", target::environment, with_scale({nan, 1, 1}), {}, scale_x_message},
    {"ScaleYZeroBeforeZNegative", target::environment, with_scale({1, 0, -1}), {}, scale_y_message},
    {"ScaleYInfinite", target::environment, with_scale({1, inf, 1}), {}, scale_y_message},
    {"ScaleZNegative", target::environment, with_scale({1, 1, -2}), {}, scale_z_message},
    {"ScaleZNegativeInfinite", target::environment, with_scale({1, 1, -inf}), {}, scale_z_message},
    {"DirectionNaN", target::direction, {}, {0, nan, 0}, direction_message},
    {"DirectionInfinite", target::direction, {}, {-inf, 0, 0}, direction_message},
    {"LocalPositionNaN", target::local_position, {}, {nan, 0, 0}, position_message},
    {"LocalPositionInfinite", target::local_position, {}, {0, 0, -inf}, position_message},
    {"RemotePositionNaN", target::remote_position, {}, {0, 0, nan}, position_message},
    {"RemotePositionInfinite", target::remote_position, {}, {0, inf, 0}, position_message},
};

void PrintTo(const refusal_case& row, std::ostream* out) {
    *out << row.name;
}

void apply_refused(any_placement& placement, const refusal_case& row) {
    switch (row.applies_to) {
        case target::environment:
            apply(placement, row.scene);
            break;
        case target::direction:
            placement.set_local_direction(row.vector);
            break;
        case target::local_position:
            placement.set_position_local(row.vector);
            break;
        case target::remote_position:
            dynamic_cast<individual_placement&>(placement).set_position_remote("other", row.vector);
            break;
    }
}

// A scene other than the initial one, so that a refusal that stored part of its input shows.
// d = (2, 2, 4) / 2 = (1, 1, 2); x = −1, y = 1, z = −2; Ry(−90)·(−1, 1, −2) = (2, 1, −1).
const environment previous_scene{{2, 2, 2}, {0, 0, -1}, {0, 1, 0}, {-1, 0, 0}};
const audio_cartesian_position previous_direction{0, 90, 0};

class RefusalTest : public ::testing::TestWithParam<refusal_case> {};

TEST_P(RefusalTest, IndividualPlacementRefusesAndKeepsItsScene) {
    const refusal_case& row = GetParam();
    individual_placement placement;
    apply(placement, previous_scene);
    placement.set_local_direction(previous_direction);
    placement.set_position_remote("probe", {2, 2, 4});
    const audio_polar_position before = placement.get_changed().at("probe");
    placement.mark_reported("probe");

    EXPECT_EQ(refusal_of([&] { apply_refused(placement, row); }), row.message);

    // Nothing became changed, and the probe is heard as before.
    EXPECT_TRUE(placement.get_changed().empty());
    EXPECT_EQ(placement.originals().count("other"), 0u);
    const audio_polar_position after = placement.transformed().at("probe");
    EXPECT_EQ(after.distance, before.distance);
    EXPECT_EQ(after.azimuth, before.azimuth);
    EXPECT_EQ(after.elevation, before.elevation);
    expect_vector(placement.local_position(), {0, 0, 0});
}

INSTANTIATE_TEST_SUITE_P(Rules, RefusalTest, ::testing::ValuesIn(refusal_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// The shared scene has no remote positions.
std::vector<refusal_case> shared_refusal_cases() {
    std::vector<refusal_case> rows;
    for (const refusal_case& row : refusal_cases) {
        if (row.applies_to != target::remote_position) {
            rows.push_back(row);
        }
    }
    return rows;
}

class SharedRefusalTest : public ::testing::TestWithParam<refusal_case> {};

TEST_P(SharedRefusalTest, SharedPlacementRefusesAndKeepsItsScene) {
    const refusal_case& row = GetParam();
    shared_placement placement;
    apply(placement, previous_scene);
    placement.set_local_direction(previous_direction);
    placement.set_position_local({2, 4, 6});
    // d = (1, 2, 3), along (right, up, forward) (−1, 2, −3); the direction projects to (0, 90, 0).

    EXPECT_EQ(refusal_of([&] { apply_refused(placement, row); }), row.message);

    expect_vector(placement.local_position(), {2, 4, 6});
    expect_vector(placement.transformed_local_position(), {-1, 2, -3});
    expect_vector(placement.get_local_direction(), {0, 90, 0});
}

INSTANTIATE_TEST_SUITE_P(Rules, SharedRefusalTest, ::testing::ValuesIn(shared_refusal_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EnvironmentCheckTest, AcceptsAxisAlignedUnitAxesOfEitherHandedness) {
    const std::pair<const char*, environment> accepted[] = {
        {"global frame", global_frame},
        {"forward reversed alone (left-handed)", with_forward({0, 0, -1})},
        {"turned round", turned_round},
        {"permuted", permuted},
        {"negative zeros", {{0.5, 1e-300, 1e300}, {-0.0, 0, 1}, {0, 1, -0.0}, {1, -0.0, 0}}},
    };
    for (const auto& [name, scene] : accepted) {
        SCOPED_TRACE(name);
        individual_placement placement;
        EXPECT_EQ(refusal_of([&] { apply(placement, scene); }), "accepted");
    }
}

}  // namespace
