/*
 * Checks the library's public value types without opening a session or reaching a service. The
 * run-time tests compare enumerator numbers, read the members of freshly made records, and look at
 * what a spatial audio batch stores after a series of setter calls. The static assertions at
 * namespace scope do the rest during compilation: they require value semantics of the records and
 * make sure that a handler's argument type alone selects one registration overload. A broken
 * assertion therefore stops the build, while a broken default or number shows up as a failed test.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "zarvo/parla/sdk.hpp"

namespace {

using namespace zarvo::parla;
using services::conference;
using services::session;

// Enumerators carry fixed numbers: the service's texts and the library's state checks are
// keyed on them.
TEST(PublicRecords, EnumerationValues) {
    // The text serves only the failure message, since the two integers alone would not tell which
    // enumerator moved.
    struct Row {
        const char* name;
        int actual;
        int expected;
    };
    // Being generic, the lambda takes each of the enumeration types below and turns it into an
    // int, so that values of unrelated types fit into one table.
    auto v = [](auto e) { return static_cast<int>(e); };
    // An enumerator is checked only if it has a row, so a new one needs its own entry. The
    // expected numbers are written out rather than counted, which makes an enumerator inserted in
    // the middle fail for those after it. The two device directions skip the cast helper because
    // they already convert to int; they are the bits 1 and 2, not consecutive states.
    const Row rows[] = {
        {"conference_status::creating", v(conference_status::creating), 0},
        {"conference_status::created", v(conference_status::created), 1},
        {"conference_status::joining", v(conference_status::joining), 2},
        {"conference_status::joined", v(conference_status::joined), 3},
        {"conference_status::leaving", v(conference_status::leaving), 4},
        {"conference_status::left", v(conference_status::left), 5},
        {"conference_status::destroyed", v(conference_status::destroyed), 6},
        {"conference_status::error", v(conference_status::error), 7},
        {"participant_type::user", v(participant_type::user), 0},
        {"participant_type::listener", v(participant_type::listener), 1},
        {"participant_type::speaker", v(participant_type::speaker), 2},
        {"participant_type::pstn", v(participant_type::pstn), 3},
        {"participant_type::mixer", v(participant_type::mixer), 4},
        {"participant_type::hmxs", v(participant_type::hmxs), 5},
        {"participant_type::none", v(participant_type::none), 6},
        {"participant_type::robot", v(participant_type::robot), 7},
        {"participant_type::robot_speaker", v(participant_type::robot_speaker), 8},
        {"participant_type::robot_listener", v(participant_type::robot_listener), 9},
        {"participant_type::robot_pstn", v(participant_type::robot_pstn), 10},
        {"participant_type::robot_mixer", v(participant_type::robot_mixer), 11},
        {"participant_type::robot_none", v(participant_type::robot_none), 12},
        {"participant_status::reserved", v(participant_status::reserved), 0},
        {"participant_status::connecting", v(participant_status::connecting), 1},
        {"participant_status::on_air", v(participant_status::on_air), 2},
        {"participant_status::decline", v(participant_status::decline), 3},
        {"participant_status::inactive", v(participant_status::inactive), 4},
        {"participant_status::left", v(participant_status::left), 5},
        {"participant_status::warning", v(participant_status::warning), 6},
        {"participant_status::error", v(participant_status::error), 7},
        {"conference_access_permissions::invite", v(conference_access_permissions::invite), 0},
        {"conference_access_permissions::join", v(conference_access_permissions::join), 1},
        {"conference_access_permissions::send_audio", v(conference_access_permissions::send_audio),
         2},
        {"conference_access_permissions::send_video", v(conference_access_permissions::send_video),
         3},
        {"conference_access_permissions::share_screen",
         v(conference_access_permissions::share_screen), 4},
        {"conference_access_permissions::share_video",
         v(conference_access_permissions::share_video), 5},
        {"conference_access_permissions::share_file", v(conference_access_permissions::share_file),
         6},
        {"conference_access_permissions::send_message",
         v(conference_access_permissions::send_message), 7},
        {"conference_access_permissions::record", v(conference_access_permissions::record), 8},
        {"conference_access_permissions::stream", v(conference_access_permissions::stream), 9},
        {"conference_access_permissions::kick", v(conference_access_permissions::kick), 10},
        {"conference_access_permissions::update_permissions",
         v(conference_access_permissions::update_permissions), 11},
        {"video_codec::h264", v(video_codec::h264), 0},
        {"video_codec::vp8", v(video_codec::vp8), 1},
        {"spatial_audio_style::disabled", v(spatial_audio_style::disabled), 0},
        {"spatial_audio_style::individual", v(spatial_audio_style::individual), 1},
        {"spatial_audio_style::shared", v(spatial_audio_style::shared), 2},
        {"notification_subscription_type::conference_created",
         v(notification_subscription_type::conference_created), 0},
        {"notification_subscription_type::conference_ended",
         v(notification_subscription_type::conference_ended), 1},
        {"notification_subscription_type::participant_joined",
         v(notification_subscription_type::participant_joined), 2},
        {"notification_subscription_type::participant_left",
         v(notification_subscription_type::participant_left), 3},
        {"notification_subscription_type::active_participants",
         v(notification_subscription_type::active_participants), 4},
        {"session::state::closed", v(session::state::closed), 0},
        {"session::state::opening", v(session::state::opening), 1},
        {"session::state::open", v(session::state::open), 2},
        {"log_level::off", v(log_level::off), 0},
        {"log_level::error", v(log_level::error), 1},
        {"log_level::warning", v(log_level::warning), 2},
        {"log_level::info", v(log_level::info), 3},
        {"log_level::debug", v(log_level::debug), 4},
        {"log_level::verbose", v(log_level::verbose), 5},
        {"hmx_device::input_direction", hmx_device::input_direction, 1},
        {"hmx_device::output_direction", hmx_device::output_direction, 2},
    };
    // A non-fatal check lets the loop go on after a mismatch, so one run lists all the enumerators
    // that moved.
    for (const Row& row : rows) {
        EXPECT_EQ(row.actual, row.expected) << row.name;
    }
    // Equal numbers do not fix the storage, so that is asserted separately. The first two
    // enumerations must have exactly int beneath them; for the other two only a size of four bytes
    // is required, which an unsigned type of that size would also meet.
    static_assert(std::is_same_v<std::underlying_type_t<conference_status>, int>);
    static_assert(std::is_same_v<std::underlying_type_t<participant_type>, int>);
    static_assert(sizeof(session::state) == 4 && sizeof(log_level) == 4);
}

// A default-made record holds nothing: the join, for example, turns an absent maximum of
// forwarded videos into 25 itself, so the default must stay absent.
TEST(PublicRecords, Defaults) {
    // The records here are const and have no initializer. That compiles only when the type
    // supplies its own default constructor or its members all get a value by themselves, so
    // dropping the initializer of a bool member breaks the build instead of leaving the member
    // indeterminate.
    const conference::connection_options connection;
    EXPECT_FALSE(connection.max_video_forwarding.has_value());
    EXPECT_FALSE(connection.conference_access_token.has_value());
    EXPECT_FALSE(connection.spatial_audio);
    EXPECT_FALSE(connection.simulcast);

    // The connection options are nested in the join options, and the absent maximum has to come
    // through that nesting as well. The same holds for the listen options below.
    const conference::join_options join;
    EXPECT_FALSE(join.connection.max_video_forwarding.has_value());
    EXPECT_FALSE(join.constraints.audio);
    EXPECT_FALSE(join.constraints.video);
    EXPECT_FALSE(join.no_video_forwarding);
    EXPECT_FALSE(conference::listen_options{}.connection.max_video_forwarding.has_value());

    const conference::conference_options create;
    EXPECT_FALSE(create.alias.has_value());
    EXPECT_FALSE(create.velto_voice);
    EXPECT_FALSE(create.stats);
    // These two members are plain enumerations and so always hold a value: each starts at its
    // enumerator numbered 0.
    EXPECT_EQ(create.video_codec, video_codec::h264);
    EXPECT_EQ(create.spatial_audio_style, spatial_audio_style::disabled);

    const conference_info info;
    EXPECT_TRUE(info.id.empty());
    EXPECT_FALSE(info.alias.has_value());
    EXPECT_FALSE(info.is_new);
    EXPECT_EQ(info.status, conference_status::creating);
    EXPECT_TRUE(info.permissions.empty());
    EXPECT_TRUE(info.participants.empty());
    // Unlike the options used for creating, which start at disabled, the information record can
    // leave the style absent. Absent and disabled are therefore different states for code that
    // reads it.
    EXPECT_FALSE(info.spatial_audio_style.has_value());

    // Type and status are optional because their enumerations have no spare zero: 0 already means
    // user for the type and reserved for the status. A default of 0 instead of an absent value
    // would claim something about the participant.
    const participant_info participant;
    EXPECT_FALSE(participant.type.has_value());
    EXPECT_FALSE(participant.status.has_value());
    EXPECT_FALSE(participant.info.name.has_value());
    EXPECT_FALSE(participant.is_sending_audio.has_value());
    EXPECT_FALSE(participant.audible_locally.has_value());

    const conference_status_updated status;
    EXPECT_EQ(status.status, conference_status::creating);
    EXPECT_TRUE(status.conference_id.empty());

    // The remaining small records are checked through temporaries. Optional ids start absent,
    // while counts, modes and levels start at zero, so a zero in them cannot be told from a value
    // that was never set.
    EXPECT_FALSE(session::user_info{}.participant_id.has_value());
    EXPECT_FALSE(subscription_events::conference{}.id.has_value());
    EXPECT_EQ(subscription_events::active_participants{}.participant_count, 0);
    EXPECT_EQ(audio_capture_mode::standard{}.mode, 0);
    EXPECT_EQ(audio_level{}.level, 0.0f);

    // Direction 0 has neither the input bit nor the output bit set, so a default-made device is
    // neither kind. The event's own direction and that of the device inside it are separate
    // values, and both are checked.
    const audio_device_changed changed;
    EXPECT_FALSE(changed.no_device);
    EXPECT_EQ(changed.direction, 0);
    EXPECT_EQ(changed.device.direction(), 0);
    EXPECT_TRUE(changed.device.uid().empty());

    const sdk::log_settings logging;
    EXPECT_EQ(logging.sdk_log_level, log_level::off);
    EXPECT_EQ(logging.media_log_level, log_level::off);
    EXPECT_TRUE(logging.log_dir.empty());
}

TEST(PublicRecords, HmxDeviceKeepsItsFields) {
    // Both direction bits are set here: 1 | 2 gives the 3 that is expected of the copy below.
    const hmx_device device("Speakers", "uid-1",
                            hmx_device::input_direction | hmx_device::output_direction);
    // The copy is checked first and then used as the source of the move. After that it is not read
    // again, because a moved-from object promises nothing about its contents.
    hmx_device copy = device;
    EXPECT_EQ(copy.name(), "Speakers");
    EXPECT_EQ(copy.uid(), "uid-1");
    EXPECT_EQ(copy.direction(), 3);
    const hmx_device moved = std::move(copy);
    EXPECT_EQ(moved.uid(), "uid-1");
}

// The batch keeps the order of the calls; the alternatives' indices are fixed.
TEST(PublicRecords, SpatialBatchKeepsCallOrder) {
    // Kinds are mixed on purpose: direction, position, environment, position must give the
    // alternative indices 1, 0, 2, 0. Grouping the entries by kind, or putting positions first,
    // would change that sequence.
    spatial_audio_batch_update batch;
    batch.set_spatial_direction({10, 20, 30});
    batch.set_spatial_position("p1", {1, 2, 3});
    batch.set_spatial_environment({1, 1, 1}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    batch.set_spatial_position("p2", {-1, 0, 0});
    // Fatal, because the lines below index the vector up to 3 and would read past its end if an
    // entry were missing.
    ASSERT_EQ(batch.actions.size(), 4u);

    EXPECT_EQ(batch.actions[0].index(), 1u);
    EXPECT_EQ(std::get<spatial_direction>(batch.actions[0]).y, 20);

    ASSERT_EQ(batch.actions[1].index(), 0u);
    // The reference points into the batch's own storage, so the batch must not be appended to
    // while it is in use: growth could move the entries elsewhere.
    const auto& first = std::get<spatial_audio_batch_update::position>(batch.actions[1]);
    EXPECT_EQ(first.participant_id, "p1");
    EXPECT_EQ(first.position.z, 3);

    ASSERT_EQ(batch.actions[2].index(), 2u);
    // Forward, up and right were given with their non-zero component on different axes, z, y and
    // x. If two of these three arguments were exchanged, the component read here would be 0 and
    // the check would fail.
    const auto& environment = std::get<spatial_audio_batch_update::environment>(batch.actions[2]);
    EXPECT_EQ(environment.scale.x, 1);
    EXPECT_EQ(environment.forward.z, -1);
    EXPECT_EQ(environment.up.y, 1);
    EXPECT_EQ(environment.right.x, 1);

    // The second position is a new entry at the end rather than an update of the first one, and it
    // carries its own participant id.
    ASSERT_EQ(batch.actions[3].index(), 0u);
    EXPECT_EQ(std::get<spatial_audio_batch_update::position>(batch.actions[3]).participant_id,
              "p2");
}

// Nothing is checked while appending: a scale of zero is refused only when the batch is applied.
TEST(PublicRecords, SpatialBatchAppendsUncheckedValues) {
    spatial_audio_batch_update batch;
    // The scale has two zeros and a negative component, the three direction vectors are all
    // default-made, and the next call passes an empty participant id. Both calls must still add an
    // entry, which gives the size of 2.
    batch.set_spatial_environment({0, -1, 0}, {}, {}, {});
    batch.set_spatial_position("", {});
    EXPECT_EQ(batch.actions.size(), 2u);
}

// Every record is a plain value: default-made, copied and moved.
template <class... T>
constexpr bool all_values() {
    // The fold joins the four traits of each type with a logical and, so a single type lacking one
    // of them makes the result false. Moves must also be noexcept: a std::vector that grows moves
    // its elements only then and otherwise copies them when it can. Move assignment is not part of
    // the check.
    return ((std::is_default_constructible_v<T> && std::is_copy_constructible_v<T> &&
             std::is_copy_assignable_v<T> && std::is_nothrow_move_constructible_v<T>)&&...);
}
// The keyword struct before participant_info::info is needed because that class also has a data
// member called info, which hides the nested type in ordinary lookup. A new public record has to
// be added to this list to be covered. A failure does not say which type caused it.
static_assert(
    all_values<conference_info, participant_info, struct participant_info::info, camera_device,
               audio_level, spatial_position, spatial_direction, spatial_scale,
               spatial_audio_batch_update, notification_subscription, session::user_info,
               conference::conference_options, conference::connection_options,
               conference::join_options, conference::listen_options,
               audio_capture_mode::unprocessed, audio_capture_mode::standard,
               conference_status_updated, participant_added, participant_updated,
               active_speaker_change, conference_message_received, conference_invitation_received,
               token_expired_event, audio_device_added, audio_device_removed, audio_device_changed,
               audio_device_timeout_failure, video_device_added, video_device_removed,
               video_device_changed, video_device_error, video_track_added, video_track_removed,
               audio_track_added, audio_track_removed, subscription_events::participant_joined,
               subscription_events::participant_left, subscription_events::active_participants,
               subscription_events::conference_status, subscription_events::conference_created,
               subscription_events::conference_ended, hmx_device>());

// The registration overloads of one interface are told apart by the handler's argument type
// alone: a handler of one event type converts to the handler of no other type of that interface.
template <class E, class... Others>
constexpr bool converts_only_to_its_own() {
    using handler_fn = void (*)(const E&);
    // The pack of other types contains E itself, which the is_same test lets through. The danger
    // is event types related by inheritance: a function taking a base by const reference can also
    // be called with a derived event, so a handler type that accepts callables by that measure
    // would match two overloads.
    return std::is_constructible_v<event_handler<E>, handler_fn> &&
           ((std::is_same_v<E, Others> ||
             !std::is_constructible_v<event_handler<Others>, handler_fn>)&&...);
}
// The pointer parameter exists only so that the compiler can deduce the pack from a tuple type.
template <class... E>
constexpr bool overloads_unambiguous(std::tuple<E...>*) {
    // The inner pack is expanded in full for each outer element. For a tuple of A and B this asks
    // for converts_only_to_its_own<A, A, B>() and converts_only_to_its_own<B, A, B>(), so both
    // directions of a pair are tested.
    return (converts_only_to_its_own<E, E...>() && ...);
}
template <class Events>
constexpr bool overloads_unambiguous() {
    // The null pointer carries a type and is never dereferenced. Passing a pointer avoids
    // constructing a tuple of events, which would need each of them to be default-constructible in
    // a constant expression.
    return overloads_unambiguous(static_cast<Events*>(nullptr));
}

// Each tuple holds the events of one interface and is checked by itself, because overloads compete
// only within an interface. An event added to an interface belongs in its tuple too.
static_assert(
    overloads_unambiguous<std::tuple<signaling_channel_exception, invalid_token_exception>>());
static_assert(
    overloads_unambiguous<
        std::tuple<subscription_events::participant_joined, subscription_events::participant_left,
                   subscription_events::active_participants, subscription_events::conference_status,
                   subscription_events::conference_created, subscription_events::conference_ended,
                   token_expired_event>>());
static_assert(
    overloads_unambiguous<
        std::tuple<conference_status_updated, participant_added, participant_updated,
                   active_speaker_change, video_track_added, video_track_removed, audio_track_added,
                   audio_track_removed, hmx_error_exception, peer_connection_failed_exception,
                   conference_message_received, conference_invitation_received>>());
static_assert(
    overloads_unambiguous<std::tuple<audio_device_added, audio_device_removed, audio_device_changed,
                                     video_device_added, video_device_removed, video_device_changed,
                                     audio_device_timeout_failure>>());

// A plain handler picks its overload through each interface.
template <class Interface, class E>
using registration_t =
    decltype(std::declval<Interface&>().add_event_handler(std::declval<void (*)(const E&)>()));
// Nothing is called: the expression is only examined for its type. It compiles only if the bare
// function pointer converts implicitly to a handler and overload resolution finds a single best
// match. One event per interface is enough here, as the pairwise checks above deal with the other
// combinations.
static_assert(std::is_same_v<registration_t<sdk, invalid_token_exception>, connection_result>);
static_assert(std::is_same_v<registration_t<session, token_expired_event>, connection_result>);
static_assert(std::is_same_v<registration_t<conference, participant_added>, connection_result>);
static_assert(std::is_same_v<registration_t<services::device_management, audio_device_changed>,
                             connection_result>);

}  // namespace
