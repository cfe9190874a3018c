#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/media/system_permissions_hook.hpp"
#include "support/queue_helpers.hpp"

namespace media_test {

/// A queue that runs its tasks on a real queue until it is shut; from then on it destroys
/// every task posted to it without running it, as a queue whose thread has ended does.
class shuttable_queue final : public nuvik::task_queue {
public:
    explicit shuttable_queue(const std::string& name) : inner_(nuvik::task_queue::create(name)) {}

    /// Lets what is queued already run; later posts are dropped.
    void shut() { shut_ = true; }

    bool is_current() const override { return inner_->is_current(); }

    void post(comm::Task<void()>&& task) override {
        if (shut_) {
            const comm::Task<void()> dropped = std::move(task);
            return;
        }
        inner_->post(std::move(task));
    }

private:
    bool ScheduleTimer(comm::TimePoint) override { return false; }
    bool HasExpired() override { return false; }

    std::unique_ptr<nuvik::task_queue> inner_;
    std::atomic<bool> shut_{false};
};

/// The platform's own permission answers around a test.
class permission_hook_scope {
public:
    permission_hook_scope() { nuvik::system_permissions_hook::clear(); }
    ~permission_hook_scope() { nuvik::system_permissions_hook::clear(); }

    permission_hook_scope(const permission_hook_scope&) = delete;
    permission_hook_scope& operator=(const permission_hook_scope&) = delete;
};

/// How a result of `T` ended, as text: "done" or the error's `what()`, with " (off the SDK
/// thread)" when it did not complete on `sdk_queue`. Attach on the SDK thread.
template <class T>
std::future<std::string> watch(nuvik::task_queue& sdk_queue, nuvik::async_result<T>&& result) {
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> ended = done->get_future();
    const auto where = [&sdk_queue] {
        return std::string(sdk_queue.is_current() ? "" : " (off the SDK thread)");
    };
    std::move(result)
        .then([done, where](auto&&...) { done->set_value("done" + where()); })
        .on_error([done, where](std::exception_ptr&& error) {
            done->set_value(parla_test::message_of(error) + where());
        });
    return ended;
}

/// The text of a watched outcome; "pending" when it has not ended within `limit`.
inline std::string text_of(std::future<std::string>& ended,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    if (ended.wait_for(limit) != std::future_status::ready) {
        return "pending";
    }
    return ended.get();
}

/// Whether a watched outcome is still open now.
inline bool still_pending(const std::future<std::string>& ended) {
    return ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

const std::string denied_microphone = "System permissions denied to access the microphone";
const std::string denied_camera = "System permissions denied to access the camera";
const std::string cancelled_request = "Cancelling request for system permissions";
const std::string issuer_shutting_down = "Operation canceled: issuer shutting down";
const std::string producer_shut_down = "Operation canceled: producer thread shut down";

}  // namespace media_test
