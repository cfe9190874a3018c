// Invitations pushed by the service while the library object goes: their deliveries, posted to
// the SDK queue behind the push, never reach the application once the `sdk` has been destroyed,
// and never touch released notifiers (the sanitizer runs check the memory).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "session/public_session_fixture.hpp"
#include "zarvo/parla/conference_events.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::message_of;
using parla_test::outcome;
using parla_test::settle;
using connection_ptr = std::unique_ptr<zarvo::parla::event_handler_connection>;
using invited = zarvo::parla::conference_invitation_received;

const std::string invitation =
    R"({"type":"InvitationReceivedEvent","conferenceId":"c1","confAlias":"weekly",)"
    R"("inviter":{"userId":"u2","externalId":"ext-2","nickName":"Bob"}})";

using InvitationShutdown = parla_test::PublicSessionFixture;

TEST_F(InvitationShutdown, NoInvitationReachesTheApplicationAfterTheSdkIsDestroyed) {
    std::atomic<int> delivered{0};
    std::atomic<int> late{0};
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> destroyed{false};
        if (round > 0) {
            create_library(parla_test::token_expiring_in(3600));
        }
        open_session();
        outcome<connection_ptr> connection = settle(library_->conference().add_event_handler(
            zarvo::parla::event_handler<invited>([&](const invited&) {
                ++delivered;
                if (destroyed) {
                    ++late;
                }
            })));
        ASSERT_TRUE(connection.resolved()) << message_of(connection.error);
        const int before = delivered;
        service_.push_websocket_message(invitation);
        // Once the pushes flow, more of them race the destruction.
        ASSERT_TRUE(parla_test::wait_until([&] { return delivered > before; }, 5000ms));
        for (int i = 0; i < 20; ++i) {
            service_.push_websocket_message(invitation);
        }
        parla_test::destroy_within(std::move(library_));
        destroyed = true;
    }
    EXPECT_EQ(late, 0);
}

}  // namespace
