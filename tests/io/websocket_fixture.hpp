#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "internal/nuvik/components/io/websocket.hpp"
#include "local_service/server.hpp"
#include "support/log_capture.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"

namespace parla_test {

using namespace std::chrono_literals;

/// A local service, the SDK queue and at most one WebSocket, used and destroyed on the queue's
/// thread only.
class WebsocketFixture : public ::testing::Test {
protected:
    static constexpr const char* kSessionAddress = "wss://localhost/v2/session?Token=user-token";

    WebsocketFixture() : queue_(nuvik::task_queue::create("nuviksdk")) {}

    ~WebsocketFixture() override {
        run_on(*queue_, [this] { socket_.reset(); });
        queue_.reset();
    }

    local_service::server& service() { return service_; }
    nuvik::task_queue& queue() { return *queue_; }

    /// Opens the WebSocket that the test then uses; how the opening ended.
    outcome<void> try_open(const std::string& address = kSessionAddress,
                           nuvik::header_list headers = {},
                           std::chrono::milliseconds limit = 5000ms) {
        auto ended = start_on(*queue_, [this, address, headers = std::move(headers)] {
            return nuvik::websocket::create_async(*queue_, nuvik::url(address), headers)
                .then([this](std::unique_ptr<nuvik::websocket> created) {
                    socket_ = std::move(created);
                });
        });
        return await(ended, limit);
    }

    /// Opens a WebSocket and waits until the service holds its session (the client may see the
    /// upgrade answered before the service has registered the session).
    void open(const std::string& address = kSessionAddress) {
        const std::size_t before = service_.websockets().size();
        const auto opened = try_open(address);
        ASSERT_TRUE(opened.resolved()) << describe(opened.error);
        ASSERT_TRUE(service_.wait_for_websockets(
            [before](const auto& sessions) { return sessions.size() > before; }, 2s));
    }

    std::future<outcome<std::string>> start_read() {
        return start_on(*queue_, [this] { return socket_->read(); });
    }

    std::future<outcome<void>> start_write(std::string message) {
        return start_on(*queue_, [this, message = std::move(message)]() mutable {
            return socket_->write(std::move(message));
        });
    }

    std::future<outcome<void>> start_shutdown() {
        return start_on(*queue_, [this] { return socket_->shutdown(); });
    }

    bool is_open() {
        return run_on(*queue_, [this] { return socket_->is_open(); });
    }

    /// Waits until the first session satisfies `condition`.
    template <class Condition>
    bool wait_for_session(Condition condition, std::chrono::milliseconds limit = 2000ms) {
        return service_.wait_for_websockets(
            [&](const auto& sessions) { return !sessions.empty() && condition(sessions.front()); },
            limit);
    }

    static std::string describe(const std::exception_ptr& error) {
        return error ? message_of(error) : std::string("no error");
    }

    log_capture log_;
    local_service::server service_;
    std::unique_ptr<nuvik::task_queue> queue_;
    std::unique_ptr<nuvik::websocket> socket_;
};

}  // namespace parla_test
