#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "events/event_test_common.hpp"
#include "events/event_test_support.hpp"
#include "support/allocation_counter.hpp"
#include "zarvo/parla/sdk.hpp"

namespace {

using Teardown = parla_test::HandlerTest;

// Once the shutdown has begun, a handler can no longer be taken out of its list; a disconnect
// that completes must still mean that the application's function is not called again.
TEST_F(Teardown, ADisconnectOnceTheShutdownBeganSilencesTheHandler) {
    connection_ptr silenced = connected(add("silenced"));
    connection_ptr kept = connected(add("kept"));
    lib_.impl().drop_helper()->invalidate();  // the shutdown's first step

    service_result<void> removal;
    EXPECT_EQ(parla_test::count_allocations([&] { removal = silenced->disconnect(); }), 0u);
    EXPECT_TRUE(removal.is_resolved());
    fire();
    EXPECT_EQ(log_.take(), Calls{"kept"});
    EXPECT_EQ(handlers(), 2u) << "both stay in the list until the notifier goes";
}

// Removal tasks posted before the shutdown meet the notifiers or find them gone, never while
// they are being destroyed; those asked for afterwards complete at once.
TEST(TeardownRace, DisconnectsFromAnotherThreadWhileTheLibraryIsDestroyed) {
    for (int round = 0; round < 20; ++round) {
        parla_test::library_under_test lib;
        call_log log;
        std::vector<connection_ptr> connections;
        for (int i = 0; i < 20; ++i) {
            connections.push_back(connected(
                lib.library().conference().add_event_handler(log.handler<participant_added>("p"))));
            connections.push_back(connected(lib.library().device_management().add_event_handler(
                log.handler<audio_device_added>("d"))));
            connections.push_back(connected(lib.library().conference().add_event_handler(
                log.handler<conference_status_updated>("s"))));
        }
        std::atomic<std::size_t> completed{0};
        std::promise<void> started;
        std::thread disconnecting([&] {
            for (std::size_t i = 0; i < connections.size(); ++i) {
                connections[i]->disconnect().then([&completed] { ++completed; });
                if (i == 0) {
                    started.set_value();
                }
            }
        });
        started.get_future().wait();
        lib.destroy();
        disconnecting.join();
        EXPECT_EQ(completed, connections.size()) << "every removal completes";
    }
}

// A dropped connection gives its id up without freeing it; the leak check of the sanitizer
// run must find nothing when the library has gone.
TEST_F(Teardown, DroppedConnectionsLeaveNothingBehindAndTheirHandlersGoOnTheSdkThread) {
    call_log destroyed;
    auto probe = [&destroyed] {
        return std::make_shared<parla_test::destruction_probe>(destroyed);
    };
    connected(conference_.add_event_handler(
        [this, p = probe()](const participant_added&) { log_.add("internal"); }));
    connected(lib_.library().device_management().add_event_handler(
        [this, p = probe()](const audio_device_added&) { log_.add("device"); }));
    connected(conference_.add_event_handler(
        [this, p = probe()](const conference_status_updated&) { log_.add("public"); }));
    connection_ptr silenced = connected(add("silenced"));
    lib_.impl().drop_helper()->invalidate();
    silenced->disconnect();
    silenced.reset();

    lib_.destroy();
    EXPECT_EQ(destroyed.take(), (Calls{"nuviksdk", "nuviksdk", "nuviksdk"}));
    EXPECT_EQ(log_.take(), Calls{}) << "never called";
}

// A handler whose destruction registers another one: that registration runs once the
// notifiers have gone, and fails instead of reaching for them.
TEST_F(Teardown, ARegistrationPostedWhileTheNotifiersGoFailsAsTheIssuerShutsDown) {
    class registering_on_destruction {
    public:
        registering_on_destruction(services::conference& conference, call_log& log,
                                   std::optional<connection_result>& late)
            : conference_(conference), log_(log), late_(late) {}
        registering_on_destruction(const registering_on_destruction&) = delete;
        registering_on_destruction& operator=(const registering_on_destruction&) = delete;
        ~registering_on_destruction() {
            late_.emplace(conference_.add_event_handler(log_.handler<participant_added>("late")));
        }

    private:
        services::conference& conference_;
        call_log& log_;
        std::optional<connection_result>& late_;
    };
    std::optional<connection_result> late;
    auto registering = std::make_shared<registering_on_destruction>(conference_, log_, late);
    connected(conference_.add_event_handler([registering](const conference_status_updated&) {}));
    registering.reset();

    lib_.destroy();
    ASSERT_TRUE(late.has_value()) << "the handler went with its notifier";
    std::future<connection_ptr> connection = parla_test::future_of(std::move(*late));
    try {
        connection.get();
        ADD_FAILURE() << "the late registration completed";
    } catch (const async_operation_canceled& e) {
        EXPECT_STREQ(e.what(), "Operation canceled: issuer shutting down");
    }
    EXPECT_EQ(log_.take(), Calls{});
}

TEST_F(Teardown, ADisconnectAfterTheLibraryIsGoneCompletesAtOnce) {
    connection_ptr connection = connected(add("x"));
    const std::weak_ptr<sdk_impl::event_connection_drop_helper> helper = lib_.impl().drop_helper();
    lib_.destroy();
    EXPECT_FALSE(helper.expired()) << "the connection keeps its share";
    EXPECT_TRUE(connection->disconnect().is_resolved());
    connection.reset();
    EXPECT_TRUE(helper.expired());
}

TEST_F(Teardown, ARegistrationFollowedAtOnceByTheDestructionCompletesWithAConnection) {
    std::future<connection_ptr> registration = parla_test::future_of(add("x"));
    lib_.destroy();
    connection_ptr connection = registration.get();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->disconnect().is_resolved());
}

}  // namespace
