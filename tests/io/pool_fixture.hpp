/*
 * Gives the pool tests a running local service and a pool whose calls go through one task queue. A
 * request is moved onto the queue's thread, and its outcome comes back as a future, so the test's
 * thread can block while the queue goes on working. Teardown runs in the opposite order to setup:
 * the pool is shut down, then destroyed on the queue, and the queue goes last. Tests judge what
 * happened by the captured log and the requests the service recorded.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/response.hpp"
#include "internal/nuvik/components/io/socket_pool.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "local_service/server.hpp"
#include "support/log_capture.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"

namespace parla_test {

using namespace std::chrono_literals;

/// A local service, the SDK queue and a socket pool to the service, which is made, used, shut
/// down and destroyed on the queue's thread.
class PoolFixture : public ::testing::Test {
protected:
    using method = nuvik::request::req_method;

    PoolFixture() : queue_(nuvik::task_queue::create("nuviksdk")) {
        run_on(*queue_, [this] {
            pool_ = std::make_unique<nuvik::socket_pool>(*queue_, nuvik::url("https://localhost"));
        });
    }

    // A test may have reset the pool itself, and then only the queue is left to end. The wait for
    // the shutdown is on the test's thread, which leaves the queue free to finish it.
    ~PoolFixture() override {
        if (pool_) {
            auto shut = start_on(*queue_, [this] { return pool_->shutdown(); });
            await(shut, 5s);
            run_on(*queue_, [this] { pool_.reset(); });
        }
        queue_.reset();
    }

    nuvik::task_queue& queue() { return *queue_; }
    local_service::server& service() { return service_; }

    std::future<outcome<nuvik::response>> start(nuvik::request r) {
        return start_on(*queue_, [this, r = std::move(r)]() mutable {
            return pool_->make_request(std::move(r));
        });
    }

    // Blocks its caller, so it belongs on the test's thread and not inside a task on the queue,
    // which has to stay free to handle the reply.
    outcome<nuvik::response> send(nuvik::request r, std::chrono::milliseconds limit = 5000ms) {
        auto ended = start(std::move(r));
        return await(ended, limit);
    }

    std::future<outcome<void>> start_shutdown() {
        return start_on(*queue_, [this] { return pool_->shutdown(); });
    }

    static nuvik::request get(const std::string& target) {
        return nuvik::request(target, method::GET);
    }

    /// The connection that carried the last request for `target`.
    std::uint64_t connection_of(const std::string& target) const {
        // A later match overwrites an earlier one. A target that was never received gives 0, so
        // two such targets would compare as equal.
        std::uint64_t found = 0;
        for (const auto& each : service_.requests()) {
            if (each.target == target) {
                found = each.connection;
            }
        }
        return found;
    }

    /// How often a socket was created in `slot`.
    std::size_t created_in(std::size_t slot) const {
        return log_.lines_equal("Created new socket in slot " + std::to_string(slot)).size();
    }

    static std::string describe(const std::exception_ptr& error) {
        return error ? message_of(error) : std::string("no error");
    }

    log_capture log_;
    local_service::server service_;
    std::unique_ptr<nuvik::task_queue> queue_;
    std::unique_ptr<nuvik::socket_pool> pool_;
};

}  // namespace parla_test
