/*
 * Tests that a handler registered through an application interface lands in the right notifier and
 * slot, is called on the SDK thread, and stays there until it is disconnected or the library goes.
 * A table drives the first test: each row hides its event, interface and notifier types behind
 * plain functions, so one loop can register, fire, disconnect and fire again. The fixture tests
 * then cover special registrations, such as a repeated or empty callable, one made inside a
 * handler and one whose connection is dropped. They read the outcome from the log, which is
 * emptied by each take.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "events/event_test_common.hpp"
#include "events/event_test_support.hpp"
#include "zarvo/parla/sdk.hpp"

namespace {

using nuvik::device_notifier;
using nuvik::internal_notifier;
using nuvik::public_notifier;

// Builds an event of any type in the table. The conditions depend on E, so the branches not chosen
// are not instantiated and need not be valid for it.
template <class E>
E make_event() {
    if constexpr (std::is_default_constructible_v<E>) {
        return E{};
    } else if constexpr (std::is_same_v<E, invalid_token_exception>) {
        // This exception is built from four arguments; the other types without a default
        // constructor take a message alone.
        return E(401, 89, "Unauthorized", "token refused");
    } else {
        return E("event under test");
    }
}

/// The interface that an application registers through.
template <class Interface>
Interface& interface_of(sdk& library) {
    // The branches return different types, which compiles only because if constexpr drops those
    // not taken. An interface without a branch of its own falls to the last one and is accepted
    // only if device_management() returns that type.
    if constexpr (std::is_same_v<Interface, sdk>) {
        return library;
    } else if constexpr (std::is_same_v<Interface, services::session>) {
        return library.session();
    } else if constexpr (std::is_same_v<Interface, services::conference>) {
        return library.conference();
    } else {
        return library.device_management();
    }
}

/// One registration: the event type, the interface it is made through, and the notifier and
/// slot that must carry it.
struct registration_case {
    std::string name;
    // Written by hand in the table, so that it is independent of the number the notifier reports
    // through slot.
    std::size_t expected_slot;
    std::function<std::size_t()> slot;
    std::function<connection_result(sdk&, call_log&)> register_handler;
    std::function<std::size_t(parla_test::library_under_test&)> handlers;
    std::function<void(parla_test::library_under_test&)> fire;
};

// Turns three types into functions whose signatures no longer name them, so rows for unrelated
// events fit in one vector.
template <class E, class Interface, class Notifier>
registration_case row(std::string name, std::size_t slot) {
    return registration_case{
        std::move(name),
        slot,
        [] { return Notifier::template slot_of<E>(); },
        [](sdk& library, call_log& log) {
            // Logs the thread's name, so one entry proves both that the handler was called and
            // where. The log is held by reference and must outlive the registration.
            return interface_of<Interface>(library).add_event_handler(
                [&log](const E&) { log.add(parla_test::current_thread_name()); });
        },
        [](parla_test::library_under_test& lib) { return lib.handlers_of<Notifier, E>(); },
        [](parla_test::library_under_test& lib) { lib.fire<Notifier>(make_event<E>()); },
    };
}

TEST(HandlerRegistration, EachOfTheTwentyEightReachesItsNotifierAndSlot) {
    using session_service = services::session;
    using conference_service = services::conference;
    using devices = services::device_management;
    // Each notifier numbers its slots on its own, so a number alone does not identify an event:
    // slot 3 is participant_added in the internal notifier, conference_message_received in the
    // public one and audio_device_timeout_failure in the device one.
    const std::vector<registration_case> cases = {
        row<signaling_channel_exception, sdk, internal_notifier>("signaling_channel_exception", 29),
        row<invalid_token_exception, sdk, public_notifier>("invalid_token_exception", 2),
        row<subscription_events::participant_joined, session_service, public_notifier>(
            "participant_joined", 5),
        row<subscription_events::participant_left, session_service, public_notifier>(
            "participant_left", 6),
        row<subscription_events::active_participants, session_service, public_notifier>(
            "active_participants", 7),
        row<subscription_events::conference_status, session_service, public_notifier>(
            "conference_status", 8),
        row<subscription_events::conference_created, session_service, public_notifier>(
            "conference_created", 9),
        row<subscription_events::conference_ended, session_service, public_notifier>(
            "conference_ended", 10),
        row<token_expired_event, session_service, internal_notifier>("token_expired_event", 30),
        row<conference_status_updated, conference_service, public_notifier>(
            "conference_status_updated", 0),
        row<participant_added, conference_service, internal_notifier>("participant_added", 3),
        row<participant_updated, conference_service, internal_notifier>("participant_updated", 2),
        row<active_speaker_change, conference_service, public_notifier>("active_speaker_change", 1),
        row<video_track_added, conference_service, internal_notifier>("video_track_added", 22),
        row<video_track_removed, conference_service, internal_notifier>("video_track_removed", 21),
        row<audio_track_added, conference_service, internal_notifier>("audio_track_added", 24),
        row<audio_track_removed, conference_service, internal_notifier>("audio_track_removed", 23),
        row<hmx_error_exception, conference_service, internal_notifier>("hmx_error_exception", 27),
        row<peer_connection_failed_exception, conference_service, internal_notifier>(
            "peer_connection_failed_exception", 28),
        row<conference_message_received, conference_service, public_notifier>(
            "conference_message_received", 3),
        row<conference_invitation_received, conference_service, public_notifier>(
            "conference_invitation_received", 4),
        row<audio_device_added, devices, device_notifier>("audio_device_added", 0),
        row<audio_device_removed, devices, device_notifier>("audio_device_removed", 1),
        row<audio_device_changed, devices, device_notifier>("audio_device_changed", 2),
        row<video_device_added, devices, device_notifier>("video_device_added", 4),
        row<video_device_removed, devices, device_notifier>("video_device_removed", 5),
        row<video_device_changed, devices, device_notifier>("video_device_changed", 6),
        row<audio_device_timeout_failure, devices, device_notifier>("audio_device_timeout_failure",
                                                                    3),
    };
    // A row lost or added by mistake fails here, before the loop could pass with the wrong number
    // of events.
    ASSERT_EQ(cases.size(), 28u);

    parla_test::library_under_test lib;
    for (const registration_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.slot(), c.expected_slot);
        call_log log;
        // All rows share one library, whose lists may already hold entries, so later counts are
        // compared with this one and not with fixed numbers.
        const std::size_t before = c.handlers(lib);
        std::unique_ptr<event_handler_connection> connection =
            connected(c.register_handler(lib.library(), log));
        EXPECT_EQ(c.handlers(lib), before + 1) << "in its list before the result completes";
        c.fire(lib);
        EXPECT_EQ(log.take(), Calls{"nuviksdk"});
        // The log lives for one pass of the loop while the library lives on, so the handler must
        // be out before the pass ends.
        parla_test::disconnected(connection->disconnect());
        EXPECT_EQ(c.handlers(lib), before);
        c.fire(lib);
        EXPECT_EQ(log.take(), Calls{});
    }
}

using Registration = parla_test::HandlerTest;

// A registration is identified by its connection, not by its callable. Disconnecting the first
// leaves "other", "same"; taking out its later twin would leave "same", "other".
TEST_F(Registration, TheSameCallableRegisteredTwiceIsTwoHandlers) {
    const event_handler<participant_added> same = log_.handler<participant_added>("same");
    auto first = connected(conference_.add_event_handler(event_handler<participant_added>(same)));
    auto other = connected(add("other"));
    auto second = connected(conference_.add_event_handler(event_handler<participant_added>(same)));
    fire();
    EXPECT_EQ(log_.take(), (Calls{"same", "other", "same"}));

    parla_test::disconnected(first->disconnect());
    fire();
    EXPECT_EQ(log_.take(), (Calls{"other", "same"}));
}

// Calling an empty std::function throws std::bad_function_call, so the firing has to pass over it,
// although it counts as one of the three entries.
TEST_F(Registration, AnEmptyFunctionGetsAConnectionAndTheOtherHandlersStillRun) {
    auto before = connected(add("before"));
    auto empty = connected(conference_.add_event_handler(event_handler<participant_added>()));
    auto after = connected(add("after"));
    EXPECT_EQ(handlers(), 3u);
    fire();
    EXPECT_EQ(log_.take(), (Calls{"before", "after"}));
}

TEST_F(Registration, TheResultCompletesOnTheSdkThreadOrAtOnceWhenAttachedLater) {
    // Held until the callback is attached, so the registration completes after it.
    std::promise<void> attached;
    lib_.impl().queue().post([waiting = attached.get_future().share()] { waiting.wait(); });
    std::promise<std::string> completed_on;
    std::unique_ptr<event_handler_connection> connection;
    conference_.add_event_handler(log_.handler<participant_added>("held"))
        .then([&](std::unique_ptr<event_handler_connection>&& c) {
            connection = std::move(c);
            completed_on.set_value(parla_test::current_thread_name());
        });
    attached.set_value();
    EXPECT_EQ(completed_on.get_future().get(), "nuviksdk");

    connection_result later = add("later");
    // After this the registration has completed, so then() runs its callback inside the call, on
    // the attaching thread, and the plain string needs no lock.
    lib_.settle();
    std::string attached_on;
    std::move(later).then([&attached_on](std::unique_ptr<event_handler_connection>&&) {
        attached_on = parla_test::current_thread_name();
    });
    EXPECT_EQ(attached_on, parla_test::current_thread_name());
}

TEST_F(Registration, AHandlerRegisteringAnotherGetsAPendingResultAndTheNewHandlerTheNextEvent) {
    std::promise<connection_result> inner;
    bool registered = false;
    bool pending = false;
    auto outer = connected(conference_.add_event_handler([&](const participant_added&) {
        log_.add("outer");
        // Lets the registration happen in the first firing only; doing it again would add another
        // handler and set the promise twice.
        if (!registered) {
            registered = true;
            connection_result result = add("inner");
            pending = result.is_pending();
            inner.set_value(std::move(result));
        }
    }));
    fire();
    EXPECT_EQ(log_.take(), Calls{"outer"});
    EXPECT_TRUE(pending);

    // Waited for out here because the result completes on the SDK thread, which the running
    // handler occupies; waiting inside the handler would block for good.
    auto inner_connection = connected(inner.get_future().get());
    fire();
    EXPECT_EQ(log_.take(), (Calls{"outer", "inner"}));
}

TEST_F(Registration, ADroppedConnectionOrResultLeavesTheHandlerRegisteredUntilTheLibraryGoes) {
    call_log destroyed;
    // Each call makes a new probe, owned by one handler's capture. When that handler is destroyed,
    // the probe logs the thread's name.
    auto probe = [&destroyed] {
        return std::make_shared<parla_test::destruction_probe>(destroyed);
    };
    connected(conference_.add_event_handler(
        [this, p = probe()](const participant_added&) { log_.add("connection dropped"); }));
    (void)conference_.add_event_handler(
        [this, p = probe()](const participant_added&) { log_.add("result dropped"); });
    lib_.settle();
    for (int round = 0; round < 2; ++round) {
        fire();
        EXPECT_EQ(log_.take(), (Calls{"connection dropped", "result dropped"}));
    }

    EXPECT_EQ(destroyed.take(), Calls{});
    // Done inside the test because the probes write to a local log, while lib_ belongs to the
    // fixture and would outlive it. The two entries show that both handlers were destroyed on the
    // SDK thread.
    lib_.destroy();
    EXPECT_EQ(destroyed.take(), (Calls{"nuviksdk", "nuviksdk"}));
    EXPECT_EQ(log_.take(), Calls{});
}

}  // namespace
