#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/conference_media.hpp"
#include "internal/async/async_destructible.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/io/request_filter.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/components/io/socket_pool.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "internal/nuvik/components/participant_info.hpp"
#include "internal/nuvik/components/telemetry.hpp"
#include "internal/nuvik/components/telemetry_stats_factory.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/http.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "local_service/server.hpp"
#include "support/log_capture.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"

namespace parla_test {

using namespace std::chrono_literals;

/// The telemetry component on an SDK queue over the real REST stack (socket pool, request
/// filter, REST socket) and an internal notifier, against the local service. There is no
/// session: nothing blocks a refused token pair unless a test does. The component is created,
/// used and destroyed on the SDK thread; the fixture destroys one that a test left behind.
class TelemetryFixture : public ::testing::Test {
protected:
    using clock = std::chrono::steady_clock;

    /// How long a wait for something that must come may take before the test calls it lost.
    /// Far beyond a normal run, even under a sanitizer on a loaded machine: a wait ends as soon
    /// as its condition holds, so only a real hang runs into it.
    static constexpr std::chrono::milliseconds kPatience = 60s;

    static constexpr const char* kConfiguration = "/v1/telemetry/metrics/configuration";
    static constexpr const char* kDumps = "/v1/telemetry/metrics/hmx/conferences/";
    static constexpr const char* kAccessToken = "access-token-7c1a";
    static constexpr const char* kUserToken = "user-token-3e9b";
    static constexpr const char* kUserId = "user-1";
    static constexpr const char* kConfigured = "Configured telemetry: ";
    static constexpr const char* kNotConfigured = "Error configuring telemetry: ";
    /// Everything off, nothing fetched again.
    static constexpr const char* kAllOff =
        R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":0,)"
        R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})";

    TelemetryFixture() {
        run_on(*queue_, [this] {
            notifier_ = std::make_unique<nuvik::internal_notifier>(*queue_);
            rest_ = std::make_unique<nuvik::rest_api_socket>(
                std::make_unique<nuvik::socket_pool>(*queue_, nuvik::url("https://localhost")),
                filter_);
            root_.add_header("Authorization", authorization());
            session_builder_ = std::make_unique<nuvik::http>(nuvik::http::with_parent_tag{}, root_);
            session_builder_->add_header("X-Token", kUserToken);
        });
    }

    ~TelemetryFixture() override {
        if (telemetry_) {
            auto gone = start_destroying();
            EXPECT_TRUE(await(gone, kPatience).resolved())
                << "the telemetry's deletion did not end";
        }
        run_on(*queue_, [this] {
            factories_.clear();
            participants_.clear();
        });
        media_.reset();
        auto shut = start_on(*queue_, [this] { return rest_->shutdown(); });
        await(shut, kPatience);
        run_on(*queue_, [this] {
            rest_.reset();
            session_builder_.reset();
            notifier_.reset();
        });
        queue_.reset();
    }

    static std::string authorization() { return std::string("Bearer ") + kAccessToken; }

    static local_service::reply json_reply(std::string body, unsigned status = 200,
                                           std::chrono::milliseconds delay = 0ms) {
        return local_service::reply{
            status, {{"Content-Type", "application/json"}}, std::move(body), delay};
    }

    /// The configuration requests get these replies in turn; the last one answers every later
    /// request.
    void answer_configuration(std::vector<local_service::reply> replies) {
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        service_.add_route("GET", kConfiguration,
                           [replies = std::move(replies), next](const auto&) {
                               const std::size_t index = next->fetch_add(1);
                               return replies[std::min(index, replies.size() - 1)];
                           });
    }

    void answer_configuration(std::string body) {
        answer_configuration(std::vector<local_service::reply>{json_reply(std::move(body))});
    }

    /// Creates the component on the SDK thread.
    void create() {
        telemetry_ = run_on(*queue_, [this] {
            return nuvik::telemetry::create(*queue_, *notifier_, *session_builder_, *rest_, kUserId,
                                            "2.2.0");
        });
    }

    /// Starts the component's teardown; `destroyed_at_` is set when the deletion is done.
    std::future<outcome<void>> start_destroying() {
        return start_on(*queue_, [this] {
            return nuvik::telemetry::destroy(std::move(telemetry_)).then([this] {
                const std::lock_guard<std::mutex> lock(mutex_);
                destroyed_at_ = clock::now();
            });
        });
    }

    std::optional<clock::time_point> destroyed_at() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return destroyed_at_;
    }

    /// Runs `f` with the component on the SDK thread.
    template <class F>
    auto with_telemetry(F&& f) {
        return run_on(*queue_, [this, &f] { return f(*telemetry_); });
    }

    nuvik::telemetry::config current_config() {
        return with_telemetry([](nuvik::telemetry& t) { return t.current_config(); });
    }

    /// The lines the configuration cycles ended with, in order.
    std::vector<std::string> cycle_lines() const {
        return lines_starting_with({kConfigured, kNotConfigured});
    }

    /// Waits until `count` configuration cycles have ended.
    bool wait_for_cycles(std::size_t count, std::chrono::milliseconds limit = kPatience) const {
        return log_.wait_for_starting_with({kConfigured, kNotConfigured}, count, limit);
    }

    std::vector<std::string> lines_starting_with(const std::vector<std::string>& prefixes) const {
        std::vector<std::string> found;
        for (const auto& line : log_.lines()) {
            for (const std::string& prefix : prefixes) {
                if (line.text.rfind(prefix, 0) == 0) {
                    found.push_back(line.text);
                    break;
                }
            }
        }
        return found;
    }

    std::vector<local_service::recorded_request> requests_to(const std::string& target,
                                                             bool by_prefix = false) const {
        std::vector<local_service::recorded_request> found;
        for (auto& each : service_.requests()) {
            if (by_prefix ? each.target.rfind(target, 0) == 0 : each.target == target) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }

    bool wait_for_requests_to(const std::string& target, std::size_t count, bool by_prefix = false,
                              std::chrono::milliseconds limit = kPatience) const {
        return wait_until([&] { return requests_to(target, by_prefix).size() >= count; }, limit);
    }

    /// Records every refused-token event ("<authorization> <x-token>") from now on.
    void record_refused_tokens() {
        run_on(*queue_, [this] {
            notifier_->get<nuvik::invalid_token_exception>().add_handler(
                this, [this](const nuvik::invalid_token_exception& e) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    refused_tokens_.push_back(e.authorization().get_secret_value() + " " +
                                              e.x_token().get_secret_value());
                });
        });
    }

    std::vector<std::string> refused_tokens() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return refused_tokens_;
    }

    /// A conference's statistics factory over the shared media object, owned by the fixture
    /// (the conference's part); made on the SDK thread.
    nuvik::telemetry_stats_factory* make_factory() {
        if (!media_) {
            media_ = std::make_unique<conference_media>(*queue_, *notifier_);
        }
        return run_on(*queue_, [this] {
            factories_.push_back(
                std::make_unique<nuvik::telemetry_stats_factory>(media_->get(), participants_));
            return factories_.back().get();
        });
    }

    /// Raises the conference's announcement as the conference engine does.
    void announce(const std::string& conference_id, nuvik::telemetry_stats_factory* factory) {
        run_on(*queue_, [&] {
            notifier_->fire(nuvik::conference_telemetry_event{conference_id, factory});
        });
    }

    bool wants_dump(nuvik::telemetry_stats_factory* factory) {
        return run_on(*queue_, [factory] { return factory->wants_hmx_state_dump(); });
    }

    /// A state dump of exactly `bytes`, made by the media engine.
    std::unique_ptr<zarvo::parla::internal::hmx_state_dump> engine_dump(
        const std::vector<std::uint8_t>& bytes) {
        namespace controls = zarvo::parla::internal::testing;
        controls::script_next(controls::engine_call::create_state_dump,
                              controls::scripted_state_dump{bytes});
        auto made = start_on(*queue_, [this] { return media_->get().create_state_dump(); });
        auto dump = await(made);
        EXPECT_TRUE(dump.resolved()) << message_of(dump.error);
        return dump.resolved() ? std::move(*dump.value) : nullptr;
    }

    log_capture log_;  // made before, destroyed after everything that logs
    local_service::server service_;
    std::unique_ptr<nuvik::task_queue> queue_ = nuvik::task_queue::create("nuviksdk");
    std::unique_ptr<nuvik::internal_notifier> notifier_;
    nuvik::request_filter filter_;
    std::unique_ptr<nuvik::rest_api_socket> rest_;
    nuvik::http root_;
    std::unique_ptr<nuvik::http> session_builder_;
    std::unique_ptr<conference_media> media_;
    nuvik::telemetry_stats_factory::participant_map participants_;
    std::vector<std::unique_ptr<nuvik::telemetry_stats_factory>> factories_;
    nuvik::async_destructible_ptr<nuvik::telemetry> telemetry_;  // used on the SDK thread
    mutable std::mutex mutex_;
    std::optional<clock::time_point> destroyed_at_;
    std::vector<std::string> refused_tokens_;
};

}  // namespace parla_test
