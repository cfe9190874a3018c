/*
 * Pins down the event lists of the internal, device and public notifiers, mostly at compile time.
 * The static assertions fix the number of slots in each list and the position of selected events,
 * so adding, removing or moving an event can stop the build here. The one runtime test then builds
 * all three notifiers on a single task queue, registers one handler on each and fires one event
 * through each.
 */
#include "internal/nuvik/notifier/event_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/async/task_queue.hpp"
#include "support/queue_helpers.hpp"

namespace {

using nuvik::device_notifier;
using nuvik::internal_notifier;
using nuvik::public_notifier;
namespace zp = zarvo::parla;

// Slots count from 0, so the last one is the count less one: 35, 7 and 10 in the checks below.
static_assert(internal_notifier::slot_count == 36);
static_assert(device_notifier::slot_count == 8);
static_assert(public_notifier::slot_count == 11);

// Spot checks across each list: the first, the last and the slots the handler tables name.
static_assert(internal_notifier::slot_of<nuvik::ParticipantAdded>() == 0);
static_assert(internal_notifier::slot_of<zp::participant_updated>() == 2);
static_assert(internal_notifier::slot_of<nuvik::ParticipantLeftNotification>() == 17);
static_assert(internal_notifier::slot_of<zp::internal::session_created>() == 18);
static_assert(internal_notifier::slot_of<zp::video_track_removed>() == 21);
static_assert(internal_notifier::slot_of<zp::audio_track_added>() == 24);
static_assert(internal_notifier::slot_of<zp::hmx_error_exception>() == 27);
static_assert(internal_notifier::slot_of<zp::token_expired_event>() == 30);
// This is the nuvik type; the public list has a zp type of the same name in slot 2. They are
// separate events, and a slot is looked up by exact type.
static_assert(internal_notifier::slot_of<nuvik::invalid_token_exception>() == 32);
static_assert(internal_notifier::slot_of<nuvik::conference_telemetry_event>() == 35);
static_assert(device_notifier::slot_of<zp::audio_device_added>() == 0);
static_assert(device_notifier::slot_of<zp::audio_device_timeout_failure>() == 3);
static_assert(device_notifier::slot_of<zp::video_device_error>() == 7);
static_assert(public_notifier::slot_of<zp::conference_status_updated>() == 0);
static_assert(public_notifier::slot_of<zp::invalid_token_exception>() == 2);
static_assert(public_notifier::slot_of<zp::subscription_events::conference_ended>() == 10);

TEST(EventLists, NotifiersInstantiateAndFireOnTheirQueue) {
    auto queue = nuvik::task_queue::create("event_lists");
    std::vector<std::string> seen;
    // The notifiers live inside this task, so they are created, fired and destroyed on the queue
    // they are bound to.
    parla_test::run_on(*queue, [&] {
        internal_notifier internal(*queue);
        device_notifier devices(*queue);
        public_notifier events(*queue);

        // The returned id stays in a local until the task ends; being declared after the
        // notifiers, the ids are destroyed before them.
        auto a = internal.add_handler<nuvik::conference_media_destroyed>(
            [&](const nuvik::conference_media_destroyed& e) { seen.push_back(e.conference_id); });
        auto b = devices.add_handler<zp::audio_device_timeout_failure>(
            [&](const zp::audio_device_timeout_failure&) { seen.push_back("timeout"); });
        auto c = events.add_handler<zp::conference_status_updated>(
            [&](const zp::conference_status_updated&) { seen.push_back("status"); });

        internal.fire(nuvik::conference_media_destroyed{"conf", "alias", true});
        devices.fire(zp::audio_device_timeout_failure{});
        events.fire(zp::conference_status_updated{});
    });
    // The order follows the three fire calls, each of which runs its handler before it returns.
    EXPECT_EQ(seen, (std::vector<std::string>{"conf", "timeout", "status"}));
}

}  // namespace
