/*
 * Tests how an event handler is disconnected, both from inside a handler and from other threads.
 * The fixture tests register handlers that write a name to the shared log, fire an event and
 * compare the names taken, so the log shows which handlers ran and in what order. A disconnect
 * queues the removal for the SDK thread and its result resolves once that thread has done it, so
 * the tests wait for the result or settle the library before they count handlers. The last test
 * does the same from four threads against one that keeps firing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "events/event_test_common.hpp"
#include "events/event_test_support.hpp"
#include "support/allocation_counter.hpp"
#include "zarvo/parla/sdk.hpp"

namespace {

using parla_test::disconnected;

using Disconnection = parla_test::HandlerTest;

TEST_F(Disconnection, AHandlerDisconnectingALaterOneDoesNotStopThisFiring) {
    // Filled in only after the first handler is registered; that handler reaches it by reference,
    // so no event may be fired before then.
    connection_ptr later;
    std::promise<service_result<void>> removal;
    bool asked = false;
    auto first = connected(conference_.add_event_handler([&](const participant_added&) {
        log_.add("first");
        // The first handler runs in all four firings, but a promise takes one value and a second
        // set_value would throw.
        if (!asked) {
            asked = true;
            removal.set_value(later->disconnect());
        }
    }));
    later = connected(add("later"));
    fire();
    EXPECT_EQ(log_.take(), (Calls{"first", "later"}));

    // Waits for the queued removal, so the three rounds below can reach only the first handler.
    disconnected(removal.get_future().get());
    for (int round = 0; round < 3; ++round) {
        fire();
    }
    EXPECT_EQ(log_.take(), (Calls{"first", "first", "first"}));
}

TEST_F(Disconnection, DisconnectingInsideItsOwnCallLetsTheFiringGoOnAndResolvesAfterTheRemoval) {
    connection_ptr self;
    bool pending = false;
    std::promise<std::size_t> left_when_resolved;
    self = connected(conference_.add_event_handler([&](const participant_added&) {
        log_.add("self");
        service_result<void> removal = self->disconnect();
        pending = removal.is_pending();
        // Counted at the moment the result resolves: two handlers were registered, so 1 means that
        // the calling handler's entry had already gone.
        std::move(removal).then([&] {
            left_when_resolved.set_value(parla_test::library_under_test::application_entries(
                lib_.impl().internal_notifier()->get<participant_added>(), lib_.impl()));
        });
    }));
    auto after = connected(add("after"));
    fire();
    EXPECT_EQ(log_.take(), (Calls{"self", "after"}));
    EXPECT_TRUE(pending) << "the removal is queued work, also on the SDK thread";
    EXPECT_EQ(left_when_resolved.get_future().get(), 1u);

    fire();
    EXPECT_EQ(log_.take(), Calls{"after"});
}

TEST_F(Disconnection, RemovingHandlersKeepsTheOrderOfTheOthers) {
    std::vector<connection_ptr> connections;
    for (const char* name : {"1", "2", "3", "4", "5"}) {
        connections.push_back(connected(add(name)));
    }
    // Takes out the second and fourth of five. A removal that filled the gap with the last entry
    // would give 1, 5, 3 instead.
    disconnected(connections[1]->disconnect());
    disconnected(connections[3]->disconnect());
    fire();
    EXPECT_EQ(log_.take(), (Calls{"1", "3", "5"}));
}

TEST_F(Disconnection, DroppingTheResultDoesNotCancelTheRemoval) {
    connection_ptr connection = connected(add("dropped result"));
    (void)connection->disconnect();
    lib_.settle();
    EXPECT_EQ(handlers(), 0u);
    fire();
    EXPECT_EQ(log_.take(), Calls{});
}

TEST_F(Disconnection, OffTheSdkThreadTheResultIsPendingAndCompletesOnTheSdkThread) {
    connection_ptr connection = connected(add("removed"));
    std::promise<void> attached;
    // Holds the SDK thread until the callback is attached; otherwise the removal could finish
    // first and the callback would run on this thread.
    lib_.impl().queue().post([waiting = attached.get_future().share()] { waiting.wait(); });
    service_result<void> removal = connection->disconnect();
    EXPECT_TRUE(removal.is_pending());
    std::promise<std::string> completed_on;
    std::move(removal).then(
        [&completed_on] { completed_on.set_value(parla_test::current_thread_name()); });
    attached.set_value();
    EXPECT_EQ(completed_on.get_future().get(), "nuviksdk");
}

TEST_F(Disconnection, ASecondDisconnectCompletesAtOnceWithoutAllocating) {
    connection_ptr connection = connected(add("removed"));
    auto keep = connected(add("kept"));
    disconnected(connection->disconnect());
    service_result<void> again;
    EXPECT_EQ(parla_test::count_allocations([&] { again = connection->disconnect(); }), 0u);
    EXPECT_TRUE(again.is_resolved());
    // Lets any task that the second call might have queued run before the count.
    lib_.settle();
    EXPECT_EQ(handlers(), 1u) << "the second call removes nothing";
}

// Registrations and disconnections from several application threads while the SDK thread
// fires: a handler is never called once its disconnection has completed.
TEST(HandlerThreads, NoHandlerRunsAfterItsDisconnectionCompleted) {
    parla_test::library_under_test lib;
    std::atomic<bool> stop{false};
    std::atomic<int> late_calls{0};
    std::thread firing([&] {
        while (!stop) {
            lib.fire<nuvik::internal_notifier>(participant_added{});
        }
    });
    auto application = [&] {
        services::conference& conference = lib.library().conference();
        for (int i = 0; i < 40; ++i) {
            auto removed = std::make_shared<std::atomic<bool>>(false);
            connection_ptr connection =
                connected(conference.add_event_handler([&, removed](const participant_added&) {
                    if (*removed) {
                        ++late_calls;
                    }
                }));
            std::this_thread::yield();
            service_result<void> removal = connection->disconnect();
            // That the removal was posted: the SDK thread completes the shared state, never this
            // handle, so the SDK thread's progress cannot change what it says.
            EXPECT_TRUE(removal.is_pending());
            // The waiting thread can wake and leave this pass while set_value is still returning
            // on the SDK thread, so the callback keeps its own share of the promise.
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> completed = done->get_future();
            std::move(removal).then([removed, done] {
                *removed = true;
                done->set_value();
            });
            completed.wait();
        }
    };
    std::vector<std::thread> applications;
    for (int t = 0; t < 4; ++t) {
        applications.emplace_back(application);
    }
    for (std::thread& t : applications) {
        t.join();
    }
    // Set only after the four threads have joined, so events keep coming through all 160
    // disconnections.
    stop = true;
    firing.join();
    EXPECT_EQ(late_calls, 0);
    EXPECT_EQ((lib.handlers_of<nuvik::internal_notifier, participant_added>()), 0u);
}

}  // namespace
