#pragma once

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "internal/nuvik/components/session_timing.hpp"
#include "internal/nuvik/components/telemetry_timing.hpp"
#include "session/session_fixture.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace parla_test {

/// A conference on the local service's scripted conference mode, faults injected around it,
/// with every kind of telemetry on and its configured second shortened, so that statistics
/// batches go out while a test runs. The application's `sdk` handler records every
/// `signaling_channel_exception`. Results are awaited under a watchdog (`settle_public` fails
/// nothing by itself, `within` does). At the end the library object is destroyed and the
/// engine stand-in must have nothing alive.
class ConferenceFaultsFixture : public ConferenceServiceFixture {
protected:
    /// The length of a configured telemetry second in these tests.
    static constexpr std::chrono::milliseconds kTelemetrySecond{50};

    ConferenceFaultsFixture() { nuvik::telemetry_timing::set_second(kTelemetrySecond); }

    ~ConferenceFaultsFixture() override {
        nuvik::telemetry_timing::restore_defaults();
        nuvik::session_timing::restore_defaults();
    }

    void SetUp() override {
        ConferenceServiceFixture::SetUp();
        auto registered = settle_public(library_->add_event_handler(
            zarvo::parla::event_handler<zarvo::parla::signaling_channel_exception>(
                [failures = failures_](const zarvo::parla::signaling_channel_exception& e) {
                    failures->add(e.what());
                })));
        ASSERT_TRUE(registered.resolved()) << message_of(registered.error);
        connections_.push_back(std::move(*registered.value));
        auto invited = settle_public(conference().add_event_handler(
            zarvo::parla::event_handler<zarvo::parla::conference_invitation_received>(
                [invitations =
                     invitations_](const zarvo::parla::conference_invitation_received& e) {
                    invitations->add(e.conference_id);
                })));
        ASSERT_TRUE(invited.resolved()) << message_of(invited.error);
        connections_.push_back(std::move(*invited.value));
    }

    void TearDown() override {
        connections_.clear();
        destroy_within(std::move(library_), 15s);
        const auto alive = zarvo::parla::internal::testing::live_objects();
        EXPECT_EQ(alive.cores, 0);
        EXPECT_EQ(alive.engines, 0);
        EXPECT_EQ(alive.state_dumps, 0);
        EXPECT_EQ(alive.threads, 0);
        ConferenceServiceFixture::TearDown();
    }

    /// How `result` ended; fails the test when it is still pending after `deadline`.
    template <class T>
    outcome<T> within(zarvo::parla::service_result<T>&& result,
                      std::chrono::milliseconds deadline = 15s) {
        outcome<T> ended = settle_public(std::move(result), deadline);
        EXPECT_TRUE(ended.resolved() || ended.error)
            << "still pending after " << deadline.count() << " ms";
        return ended;
    }

    /// Joins `id` with audio; the test stops when the join fails.
    void join_or_fail(const std::string& id) {
        const auto joined = within(conference().join(record_of(id), audio_only()));
        ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
    }

    /// The bodies of the "/error" reports that reached the service, in order.
    std::vector<boost::json::object> error_reports() const {
        std::vector<boost::json::object> found;
        for (const auto& each : calls_of(scripted_call::error)) {
            found.push_back(boost::json::parse(each.request.body).as_object());
        }
        return found;
    }

    /// The reports of type `type`, their descriptions in order.
    std::vector<std::string> reported(const std::string& type) const {
        std::vector<std::string> found;
        for (const auto& each : error_reports()) {
            if (each.at("errorType").as_string() == type) {
                found.emplace_back(each.at("errorDescription").as_string());
            }
        }
        return found;
    }

    /// The text of the lines that start with `prefix`, in order.
    std::vector<std::string> lines_starting_with(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : log_.lines()) {
            if (line.text.rfind(prefix, 0) == 0) {
                found.push_back(line.text);
            }
        }
        return found;
    }

    /// After the fault: a new conference joins, the push that follows its join (an invitation)
    /// reaches the application, and it is left again.
    void expect_recovered(const std::string& id) {
        const std::size_t invited = invitations_->names().size();
        join_or_fail(id);
        EXPECT_TRUE(invitations_->wait_for(invited + 1, 10s)) << "pushes after the join";
        const auto left = within(conference().leave());
        EXPECT_TRUE(left.resolved()) << message_of(left.error);
    }

    /// The texts of the `signaling_channel_exception`s the application received.
    const std::shared_ptr<event_log> failures_ = std::make_shared<event_log>();
    /// The conference ids of the invitations the application received.
    const std::shared_ptr<event_log> invitations_ = std::make_shared<event_log>();
};

}  // namespace parla_test
