#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/response.hpp"
#include "internal/nuvik/components/io/socket.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "local_service/server.hpp"
#include "support/log_capture.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"

namespace parla_test {

using namespace std::chrono_literals;

/// A local service, the SDK queue and at most one socket, which is used and destroyed on the
/// queue's thread only.
class HttpsFixture : public ::testing::Test {
protected:
    using method = nuvik::request::req_method;

    HttpsFixture() : queue_(nuvik::task_queue::create("nuviksdk")) {}

    ~HttpsFixture() override {
        if (queue_) {
            run_on(*queue_, [this] { socket_.reset(); });
            queue_.reset();
        }
    }

    /// Replaces the local service by one with these settings.
    void restart_service(local_service::options settings) {
        service_.reset();
        service_.emplace(std::move(settings));
    }

    local_service::server& service() { return *service_; }
    nuvik::task_queue& queue() { return *queue_; }

    /// Opens the socket that the test then uses; how the creation ended.
    outcome<void> try_connect(const std::string& address,
                              std::chrono::milliseconds limit = 5000ms) {
        auto ended = start_on(*queue_, [this, address] {
            return nuvik::socket::create_async(*queue_, nuvik::url(address))
                .then([this](std::unique_ptr<nuvik::socket> created) {
                    socket_ = std::move(created);
                });
        });
        return await(ended, limit);
    }

    void connect(const std::string& address = "https://localhost") {
        const auto created = try_connect(address);
        ASSERT_TRUE(created.resolved()) << describe(created.error);
    }

    /// Starts a request on the socket.
    std::future<outcome<nuvik::response>> start(nuvik::request r) {
        return start_on(*queue_, [this, r = std::move(r)]() mutable {
            return socket_->make_request(std::move(r));
        });
    }

    outcome<nuvik::response> send(nuvik::request r, std::chrono::milliseconds limit = 5000ms) {
        auto ended = start(std::move(r));
        return await(ended, limit);
    }

    std::future<outcome<void>> start_shutdown() {
        return start_on(*queue_, [this] { return socket_->shutdown(); });
    }

    /// Sends GET "/fine" (the test routes it) after a first request whose connection is gone:
    /// it is answered on a connection of its own, made by a reconnection.
    void expect_fine_on_a_new_connection() {
        const auto answer = send(get("/fine"));
        ASSERT_TRUE(answer.resolved()) << describe(answer.error);
        EXPECT_EQ(answer.value->body, "fine");
        const auto received = service().requests();
        ASSERT_EQ(received.size(), 2U);
        EXPECT_NE(received[0].connection, received[1].connection);
        EXPECT_TRUE(log_.contains("Trying to reconnect HTTP socket"));
    }

    static nuvik::request get(const std::string& target) {
        return nuvik::request(target, method::GET);
    }

    static std::string describe(const std::exception_ptr& error) {
        return error ? message_of(error) : std::string("no error");
    }

    log_capture log_;
    std::optional<local_service::server> service_{std::in_place};
    std::unique_ptr<nuvik::task_queue> queue_;
    std::unique_ptr<nuvik::socket> socket_;
};

}  // namespace parla_test
