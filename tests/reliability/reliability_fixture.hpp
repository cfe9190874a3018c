#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/nuvik/notifier/internal_events.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "session/public_session_fixture.hpp"
#include "support/push_texts.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/notification_subscription.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace parla_test {

/// An open session on the local service, faults injected around it, and what the application
/// sees of them: every `signaling_channel_exception` its `sdk` handler receives, and every
/// pushed "conference created" the library reads off the link and hands to its notifier. Results
/// are awaited under a watchdog: one still pending after the fault's longest deadline fails the
/// test. At the end the library object is destroyed and the engine stand-in must have nothing
/// alive.
class ReliabilityFixture : public PublicSessionFixture {
protected:
    using clock = std::chrono::steady_clock;
    using subscription = zarvo::parla::notification_subscription;

    ReliabilityFixture() {
        auto registered = settle(library_->add_event_handler(
            zarvo::parla::event_handler<zarvo::parla::signaling_channel_exception>(
                [failures = failures_](const zarvo::parla::signaling_channel_exception& e) {
                    failures->add(e.what());
                })));
        EXPECT_TRUE(registered.resolved()) << message_of(registered.error);
        on_internal_event<nuvik::ConferenceCreatedNotification>(
            [pushes = pushes_](const nuvik::ConferenceCreatedNotification&) {
                pushes->add("conference created");
            });
        record<nuvik::signaling_channel_restored>("restored");
    }

    void TearDown() override {
        destroy_within(std::move(library_));
        const auto alive = zarvo::parla::internal::testing::live_objects();
        EXPECT_EQ(alive.cores, 0);
        EXPECT_EQ(alive.engines, 0);
        EXPECT_EQ(alive.state_dumps, 0);
        EXPECT_EQ(alive.threads, 0);
    }

    /// How `result` ended; fails the test when it is still pending after `deadline`.
    template <class T>
    outcome<T> within(zarvo::parla::service_result<T>&& result,
                      std::chrono::milliseconds deadline) {
        outcome<T> ended = settle(std::move(result), deadline);
        EXPECT_TRUE(ended.resolved() || ended.error)
            << "still pending after " << deadline.count() << " ms";
        return ended;
    }

    /// A subscription call, the REST call a bare session makes; how it ended.
    outcome<void> subscribe(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        return within(sessions().subscribe({subscription{"alias-1"}}), deadline);
    }

    /// Pushes a "conference created" on every open WebSocket session and waits until the
    /// library delivered it.
    bool push_is_delivered() {
        const std::size_t before = pushes_->names().size();
        if (service_.push_websocket_message(push_texts::conference_created) == 0) {
            return false;
        }
        return pushes_->wait_for(before + 1);
    }

    /// The subscription requests that reached the service, in order.
    std::vector<local_service::recorded_request> subscriptions() const {
        return requests_to(kSubscriptions);
    }

    /// The ids of the connections whose TLS handshake succeeded.
    std::set<std::uint64_t> handshaken() const {
        std::set<std::uint64_t> ids;
        for (const auto& each : service_.connections()) {
            ids.insert(each.id);
        }
        return ids;
    }

    /// The WebSocket upgrades that reached the service, in order of arrival.
    std::vector<local_service::recorded_request> upgrade_requests() const {
        std::vector<local_service::recorded_request> found;
        for (auto& each : service_.requests()) {
            if (each.target.rfind("/v2/session", 0) == 0) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }

    /// The texts of the `signaling_channel_exception`s the application received.
    const std::shared_ptr<event_log> failures_ = std::make_shared<event_log>();
    /// One name per pushed "conference created" the library delivered.
    const std::shared_ptr<event_log> pushes_ = std::make_shared<event_log>();
};

}  // namespace parla_test
