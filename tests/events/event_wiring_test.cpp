#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "events/event_test_common.hpp"
#include "events/event_test_support.hpp"
#include "internal/nuvik/notifier/internal_events.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "support/sdk_impl_test_access.hpp"
#include "zarvo/parla/sdk.hpp"

// The library's own handlers that turn internal events into the application's public events:
// their places in the internal slots, the message filter, the subscription notifications, the
// refused token passed as it is, and the invitation delivered in a later task.

namespace {

using parla_test::library_under_test;
using parla_test::run_on;
using access = sdk_impl_test_access;

nuvik::ConferenceMessageReceived message_of(const std::string& conference_id) {
    nuvik::ConferenceMessageReceived message;
    message.conference_id = conference_id;
    message.user_id = std::string("sender");
    message.message = std::string("hello");
    return message;
}

nuvik::InvitationReceivedEvent invitation_to(const std::string& conference_id) {
    nuvik::InvitationReceivedEvent invitation;
    invitation.conferenceId = conference_id;
    invitation.confAlias = std::string("weekly");
    return invitation;
}

template <class Notification>
Notification notification_of(const std::string& conference_id) {
    Notification notification;
    notification.conference.confId = conference_id;
    return notification;
}

template <>
nuvik::ConferenceStatusNotification notification_of(const std::string& conference_id) {
    nuvik::ConferenceStatusNotification notification;
    notification.confId = conference_id;
    return notification;
}

// After `sdk::create`, each of the library's handlers is the first entry of its internal slot,
// so it runs before the session factory's, the session's and the conferences' handlers.
TEST(EventWiring, EachLibraryHandlerIsTheFirstEntryOfItsSlot) {
    library_under_test lib;
    sdk_impl& impl = lib.impl();
    const Calls misplaced = run_on(impl.queue(), [&impl] {
        Calls wrong;
        auto check = [&impl, &wrong](const auto& slot, const char* name) {
            if (slot.handlers().empty() ||
                slot.handlers().front().id != nuvik::handler_id_of(&impl)) {
                wrong.push_back(name);
            }
        };
        nuvik::internal_notifier& events = *impl.internal_notifier();
        // All sixteen, in the order they are registered.
        check(events.get<participant_added>(), "participant_added");
        check(events.get<participant_updated>(), "participant_updated");
        check(events.get<nuvik::conference_media_destroyed>(), "conference_media_destroyed");
        check(events.get<nuvik::ActiveSpeakerChange>(), "ActiveSpeakerChange");
        check(events.get<nuvik::ConferenceMessageReceived>(), "ConferenceMessageReceived");
        check(events.get<nuvik::InvitationReceivedEvent>(), "InvitationReceivedEvent");
        check(events.get<nuvik::invalid_token_exception>(), "invalid_token_exception");
        check(events.get<hmx_error_exception>(), "hmx_error_exception");
        check(events.get<peer_connection_failed_exception>(), "peer_connection_failed_exception");
        check(events.get<nuvik::ParticipantJoinedNotification>(), "ParticipantJoinedNotification");
        check(events.get<nuvik::ParticipantLeftNotification>(), "ParticipantLeftNotification");
        check(events.get<nuvik::ActiveParticipantsEvent>(), "ActiveParticipantsEvent");
        check(events.get<nuvik::ConferenceStatusNotification>(), "ConferenceStatusNotification");
        check(events.get<nuvik::ConferenceCreatedNotification>(), "ConferenceCreatedNotification");
        check(events.get<nuvik::ConferenceEndedNotification>(), "ConferenceEndedNotification");
        check(events.get<token_expired_event>(), "token_expired_event");
        return wrong;
    });
    EXPECT_EQ(misplaced, Calls{});
}

/// A library object whose application handlers log each public event of the wiring's inline
/// rows, each behind a handler of the same event that throws.
class InlineDelivery : public ::testing::Test {
protected:
    InlineDelivery() {
        services::session& session = lib_.library().session();
        services::conference& conference = lib_.library().conference();
        add_pair<conference_message_received>(conference, "message");
        add_pair<subscription_events::participant_joined>(session, "joined");
        add_pair<subscription_events::participant_left>(session, "left");
        add_pair<subscription_events::active_participants>(session, "active");
        add_pair<subscription_events::conference_status>(session, "status");
        add_pair<subscription_events::conference_created>(session, "created");
        add_pair<subscription_events::conference_ended>(session, "ended");
    }

    /// Fires the message and the six notifications, all about conference "c1".
    void fire_all() {
        lib_.fire<nuvik::internal_notifier>(message_of("c1"));
        fire_notification<nuvik::ParticipantJoinedNotification>();
        fire_notification<nuvik::ParticipantLeftNotification>();
        fire_notification<nuvik::ActiveParticipantsEvent>();
        fire_notification<nuvik::ConferenceStatusNotification>();
        fire_notification<nuvik::ConferenceCreatedNotification>();
        fire_notification<nuvik::ConferenceEndedNotification>();
    }

    call_log log_;
    library_under_test lib_;

private:
    template <class E, class Service>
    void add_pair(Service& service, const std::string& name) {
        connections_.push_back(connected(service.add_event_handler(
            event_handler<E>([](const E&) { throw std::runtime_error("application fault"); }))));
        connections_.push_back(connected(service.add_event_handler(event_handler<E>(
            [this, name](const E& event) { log_.add(name + " " + id_of(event)); }))));
    }

    template <class Notification>
    void fire_notification() {
        lib_.fire<nuvik::internal_notifier>(notification_of<Notification>("c1"));
    }

    static std::string id_of(const conference_message_received& e) {
        return e.conference_id + ":" + e.message;
    }
    static std::string id_of(const subscription_events::conference_status& e) {
        return e.conference.id.value_or("-");
    }
    template <class E>
    static std::string id_of(const E& e) {
        return e.conference.id.value_or("-");
    }

    std::vector<connection_ptr> connections_;
};

struct situation {
    const char* name;
    bool current;  // whether a current conference exists
    std::string id;
    conference_status status;
    bool message_delivered;
};

// The message reaches the application only for the joined current conference; the
// subscription notifications whatever the current conference. A handler that throws does not
// keep the next one from running.
TEST_F(InlineDelivery, TheMessageNeedsTheJoinedCurrentConferenceTheNotificationsNothing) {
    const situation situations[] = {
        {"no current conference", false, "", conference_status::joined, false},
        {"joining", true, "c1", conference_status::joining, false},
        {"joined", true, "c1", conference_status::joined, true},
        {"leaving", true, "c1", conference_status::leaving, false},
        {"another conference joined", true, "c2", conference_status::joined, false},
        {"a longer id joined", true, "c10", conference_status::joined, false},
    };
    const Calls notifications{"joined c1", "left c1",    "active c1",
                              "status c1", "created c1", "ended c1"};
    for (const situation& s : situations) {
        SCOPED_TRACE(s.name);
        if (s.current) {
            access::set_current_conference(lib_.impl(), s.id, s.status);
        } else {
            access::clear_current_conference(lib_.impl());
        }
        fire_all();
        Calls expected;
        if (s.message_delivered) {
            expected.push_back("message c1:hello");
        }
        expected.insert(expected.end(), notifications.begin(), notifications.end());
        EXPECT_EQ(log_.take(), expected);
    }
}

// The application's handler of a refused token gets the very object fired internally, through
// its public base, before the handlers registered on the internal slot after the library's.
TEST(EventWiring, ARefusedTokenReachesTheApplicationAsTheSameObjectFirst) {
    call_log log;
    std::atomic<const void*> seen_by_application{nullptr};
    std::atomic<const void*> seen_internally{nullptr};
    library_under_test lib;
    connection_ptr connection = connected(lib.library().add_event_handler(
        event_handler<invalid_token_exception>([&](const invalid_token_exception& refused) {
            seen_by_application = &refused;
            log.add(dynamic_cast<const nuvik::invalid_token_exception*>(&refused) != nullptr
                        ? "application: internal object"
                        : "application: a copy");
        })));
    sdk_impl& impl = lib.impl();
    const nuvik::invalid_token_exception refusal("Unauthorized", "token refused",
                                                 nuvik::secret<std::string>("Bearer a"),
                                                 nuvik::secret<std::string>("x"));
    run_on(impl.queue(), [&] {
        auto& slot = impl.internal_notifier()->get<nuvik::invalid_token_exception>();
        slot.add_handler(&log, [&](const nuvik::invalid_token_exception& refused) {
            seen_internally = static_cast<const invalid_token_exception*>(&refused);
            log.add("later internal handler");
        });
        impl.internal_notifier()->fire(refusal);
        slot.remove_handler_internal(nuvik::handler_id_of(&log));
    });
    EXPECT_EQ(log.take(), (Calls{"application: internal object", "later internal handler"}));
    EXPECT_EQ(seen_by_application.load(), seen_internally.load());
    EXPECT_EQ(seen_by_application.load(), static_cast<const invalid_token_exception*>(&refusal));
}

// The invitation reaches the application in a later task, after every internal handler of the
// push, and through the list as it stands when that task runs.
TEST(EventWiring, AnInvitationGoesToTheHandlersRegisteredWhenItsTaskRuns) {
    call_log log;
    library_under_test lib;
    sdk_impl& impl = lib.impl();
    using invited = conference_invitation_received;
    auto logging = [&log](std::string name) {
        return [&log, name](const invited& e) { log.add(name + " " + e.conference_id); };
    };
    std::unique_ptr<nuvik::notifier_handler_id_t> removed = run_on(impl.queue(), [&] {
        return impl.public_notifier()->add_handler<invited>(logging("removed"));
    });
    std::unique_ptr<nuvik::notifier_handler_id_t> added;
    run_on(impl.queue(), [&] {
        // Stands for the session's invitation store, which registers after the library.
        impl.internal_notifier()->get<nuvik::InvitationReceivedEvent>().add_handler(
            &log, [&log](const nuvik::InvitationReceivedEvent&) { log.add("stored"); });
        impl.internal_notifier()->fire(invitation_to("c1"));
        log.add("fired");
        added = impl.public_notifier()->add_handler<invited>(logging("added"));
        impl.public_notifier()->remove_handler<invited>(std::move(removed));
        EXPECT_EQ(removed, nullptr);
    });
    lib.settle();
    EXPECT_EQ(log.take(), (Calls{"stored", "fired", "added c1"}));
    run_on(impl.queue(), [&] {
        impl.public_notifier()->remove_handler<invited>(std::move(added));
        impl.internal_notifier()->remove_all_handlers(&log);
    });
}

/// Fires invitations on the SDK thread in a chain of tasks that stops once the shutdown has
/// begun (the drop helper is invalidated in its first step). Each task of the chain is posted
/// by one that ran before that, so it runs while the library object is whole.
void fire_invitations_until_shutdown(
    sdk_impl& impl, std::shared_ptr<sdk_impl::event_connection_drop_helper> helper) {
    impl.queue().post([&impl, helper = std::move(helper)]() mutable {
        if (!helper->lock().owns_lock()) {
            return;
        }
        for (int i = 0; i < 4; ++i) {
            impl.internal_notifier()->fire(invitation_to("c1"));
        }
        fire_invitations_until_shutdown(impl, std::move(helper));
    });
}

// Deferred deliveries still queued while the library object goes: none runs once the `sdk` is
// destroyed, and none reaches a released notifier (the sanitizer runs check the memory).
TEST(EventWiringShutdown, InvitationsQueuedWhileTheLibraryGoesReachNothingAfterwards) {
    std::atomic<int> delivered{0};
    std::atomic<int> late{0};
    for (int round = 0; round < 40; ++round) {
        std::atomic<bool> destroyed{false};
        library_under_test lib;
        connection_ptr connection = connected(lib.library().conference().add_event_handler(
            event_handler<conference_invitation_received>(
                [&](const conference_invitation_received&) {
                    ++delivered;
                    if (destroyed) {
                        ++late;
                    }
                })));
        fire_invitations_until_shutdown(lib.impl(), lib.impl().drop_helper());
        if (round % 2 == 0) {
            lib.settle();  // some deliveries are queued behind the first firings
        }
        lib.destroy();
        destroyed = true;
    }
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(late, 0);
}

}  // namespace
