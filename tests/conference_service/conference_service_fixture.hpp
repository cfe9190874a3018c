#pragma once

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "local_service/conference_script.hpp"
#include "local_service/server.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "sdk/sdk_test_support.hpp"
#include "support/local_library_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/public_outcome.hpp"
#include "support/queue_helpers.hpp"
#include "support/sdk_impl_test_access.hpp"
#include "support/socket_outcome.hpp"
#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/sdk.hpp"
#include "zarvo/parla/services/conference.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace parla_test {

using namespace std::chrono_literals;

/// How a public result ended; an empty outcome when it has not within `limit`.
template <class T>
outcome<T> settle_public(zarvo::parla::service_result<T>&& result,
                         std::chrono::milliseconds limit = 10s) {
    auto ended = follow_public(std::move(result));
    return await(ended, limit);
}

/// Settles `result` and gives "" when it resolved, else the failure's message.
template <class T>
std::string settled_text(zarvo::parla::service_result<T>&& result) {
    const auto settled = settle_public(std::move(result));
    if (settled.resolved()) {
        return "";
    }
    return settled.error ? message_of(settled.error) : "not settled";
}

/// The status events the application's handler saw, in order.
class status_log {
public:
    void add(const zarvo::parla::conference_status_updated& event) {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({event.status, event.conference_id});
        changed_.notify_all();
    }

    std::vector<std::pair<zarvo::parla::conference_status, std::string>> events() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    void clear() {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

    /// Waits until an event with `status` has arrived; false on timeout.
    bool wait_for(zarvo::parla::conference_status status,
                  std::chrono::milliseconds limit = 5s) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const auto& each : events_) {
                if (each.first == status) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<zarvo::parla::conference_status, std::string>> events_;
};

/// Lines written by handlers and the service's threads, in the order they were written.
class shared_log {
public:
    void add(std::string line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }

    std::vector<std::string> lines() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    std::vector<std::string> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

    /// Waits until `line` has been written `times` times; false on timeout.
    bool wait_for(const std::string& line, std::size_t times = 1,
                  std::chrono::milliseconds limit = 5s) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >=
                   times;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

/// The library object, created as an application creates it, over the engine stand-in and
/// against the local service's conference mode in the test's own network namespace, with its
/// session open and a status handler registered. At the end nothing logged may carry the
/// access token or a conference access token a test used.
class ConferenceServiceFixture : public LocalLibraryFixture {
protected:
    using status = zarvo::parla::conference_status;
    using conference_info = zarvo::parla::conference_info;
    using join_options = zarvo::parla::services::conference::join_options;
    using listen_options = zarvo::parla::services::conference::listen_options;
    using conference_options = zarvo::parla::services::conference::conference_options;
    using scripted_call = local_service::scripted_call;
    using event_list = std::vector<std::pair<status, std::string>>;
    using access = zarvo::parla::sdk_impl_test_access;

    /// `options`: how the conference mode answers, its telemetry configuration among them.
    explicit ConferenceServiceFixture(local_service::conference_script_options options = {})
        : script_{service_, std::move(options)} {}

    void SetUp() override {
        zarvo::parla::internal::testing::reset();
        create_library(token_expiring_in(3600));
        connections_.push_back(add_status_handler(
            [log = statuses_](const zarvo::parla::conference_status_updated& event) {
                log->add(event);
            }));
        open_session();
    }

    void TearDown() override {
        connections_.clear();
        destroy_within(std::move(library_), 15s);
        zarvo::parla::internal::testing::reset();
        std::vector<std::string> never_logged{access_token_};
        never_logged.insert(never_logged.end(), secrets_.begin(), secrets_.end());
        expect_never_logged(never_logged);
    }

    void open_session() {
        const auto opened = settle_public(library_->session().open({"Alice", "", "", {}}));
        ASSERT_TRUE(opened.resolved()) << message_of(opened.error);
    }

    void close_session() {
        const auto closed = settle_public(library_->session().close());
        ASSERT_TRUE(closed.resolved()) << message_of(closed.error);
    }

    zarvo::parla::services::conference& conference() { return library_->conference(); }
    zarvo::parla::sdk_impl& impl() { return impl_of(*library_); }

    std::unique_ptr<zarvo::parla::event_handler_connection> add_status_handler(
        std::function<void(const zarvo::parla::conference_status_updated&)> handler) {
        auto added = settle_public(conference().add_event_handler(
            zarvo::parla::event_handler<zarvo::parla::conference_status_updated>(
                std::move(handler))));
        EXPECT_TRUE(added.resolved()) << message_of(added.error);
        return added.resolved() ? std::move(*added.value) : nullptr;
    }

    /// Registers `handler` for E on `service` (one of the library's services) until the test
    /// ends.
    template <class E, class Service>
    void add_handler(Service& service, std::function<void(const E&)> handler) {
        auto added = settle_public(
            service.add_event_handler(zarvo::parla::event_handler<E>(std::move(handler))));
        ASSERT_TRUE(added.resolved()) << message_of(added.error);
        connections_.push_back(std::move(*added.value));
    }

    static join_options audio_only() {
        join_options options;
        options.constraints.audio = true;
        return options;
    }

    static conference_info record_of(const std::string& id) {
        conference_info record;
        record.id = id;
        return record;
    }

    outcome<conference_info> create(const std::string& alias) {
        conference_options options;
        options.alias = alias;
        return settle_public(conference().create(options));
    }

    outcome<conference_info> join(const conference_info& record,
                                  const join_options& options = audio_only()) {
        return settle_public(conference().join(record, options));
    }

    outcome<conference_info> join(const std::string& id) { return join(record_of(id)); }

    outcome<void> leave() { return settle_public(conference().leave()); }

    outcome<conference_info> current() {
        return settle_public(conference().get_current_conference());
    }

    /// The status of the current conference, or the message of the failure.
    std::string current_text() {
        const auto found = current();
        if (!found.resolved()) {
            return message_of(found.error);
        }
        return std::to_string(static_cast<int>(found.value->status));
    }

    /// The ids the library's conference map holds, sorted.
    std::vector<std::string> held_ids() {
        return run_on(impl().queue(), [this] {
            std::vector<std::string> ids;
            for (const auto& entry : access::conferences(impl())) {
                ids.push_back(entry.first);
            }
            std::sort(ids.begin(), ids.end());
            return ids;
        });
    }

    /// The scripted calls of `call` that reached the service.
    std::vector<local_service::scripted_request> calls_of(scripted_call call) const {
        std::vector<local_service::scripted_request> found;
        for (auto& each : script_.calls()) {
            if (each.call == call) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }

    /// The body of the only join request that reached the service.
    boost::json::object join_body() const {
        const auto joins = calls_of(scripted_call::join);
        EXPECT_EQ(joins.size(), 1U);
        if (joins.empty()) {
            return {};
        }
        return boost::json::parse(joins.front().request.body).as_object();
    }

    local_service::conference_script script_;
    /// Texts that must never reach the log.
    std::vector<std::string> secrets_;
    const std::shared_ptr<status_log> statuses_ = std::make_shared<status_log>();
    std::vector<std::unique_ptr<zarvo::parla::event_handler_connection>> connections_;
};

}  // namespace parla_test
