#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "zarvo/parla/media_engine_data.hpp"

namespace nuvik {

/// The operating system's permission to capture from the microphone and the camera, asked
/// before the media engine may use them. A definite answer is kept for the object's life; a
/// missing one is asked again next time.
///
/// Used on the SDK thread; the platform is asked on the media queue and may answer on any
/// thread, and every answer comes back to the SDK queue before a result completes. The media
/// factory owns the one instance and destroys it before its media queue, so a platform step
/// still queued may run after the object is gone: it touches only its own request.
class system_permissions {
public:
    enum class permissions : std::int32_t { microphone = 0, camera = 1 };

    /// One request to the platform, shared by the object's pending set, the platform step and
    /// the delivery of its answer.
    class operation : public std::enable_shared_from_this<operation> {
    public:
        operation(task_queue& sdk_queue, std::set<std::shared_ptr<operation>>& owner,
                  solver<std::optional<bool>>&& answer);

        operation(const operation&) = delete;
        operation& operator=(const operation&) = delete;

        /// Hands the platform's answer (empty: no answer) to the SDK queue; from any thread.
        /// Only the first answer counts, and none after `cancel`.
        void resolve(std::optional<bool> answer);

        /// Fails the request with `media_exception` "Cancelling request for system
        /// permissions" unless its answer was delivered already. SDK thread.
        void cancel();

    private:
        solver<std::optional<bool>> take_solver();
        void remove_self_from_set();

        std::mutex mutex_;  // guards `solver_` only; never held while it completes
        solver<std::optional<bool>> solver_;
        task_queue& sdk_queue_;
        // Touched only by whoever takes the solver, on the SDK thread, while the owner lives.
        std::set<std::shared_ptr<operation>>& owner_;
    };

    system_permissions(task_queue& sdk_queue, task_queue& media_queue);
    /// Fails every pending request with "Cancelling request for system permissions"; their
    /// answers, should they come later, change nothing.
    ~system_permissions();

    system_permissions(const system_permissions&) = delete;
    system_permissions& operator=(const system_permissions&) = delete;

    /// Resolves on the SDK thread when `kind` may be captured; fails with `media_exception`
    /// "System permissions denied to access the microphone" (or "camera") when the platform
    /// refuses or gives no answer. A cached answer completes at once and posts nothing.
    async_result<void> request_access(permissions kind);

    /// Asks for the microphone when `state` has audio and for the camera when it has video,
    /// side by side. Resolves when every request succeeded, at once when none was needed;
    /// otherwise fails with the error of the request that failed last.
    async_result<void> request_access(zarvo::parla::internal::media_state state);

    /// The cached answer for `kind`; empty while unknown.
    std::optional<bool> get_current_permissions(permissions kind) const;
    void set_current_permissions(permissions kind, bool granted);

    /// "System permissions denied to access the " and the device.
    static std::exception_ptr create_permissions_denied_error(permissions kind);

private:
    struct cached_answer {
        permissions kind;
        std::optional<bool> granted;
    };

    std::shared_ptr<operation> create_operation(solver<std::optional<bool>>&& answer);

    /// The platform's step, on the media queue: leads to exactly one `resolve` of `request`.
    /// Static, so that it cannot reach this object, which may be gone when it runs.
    static void request_system_permissions(permissions kind,
                                           const std::shared_ptr<operation>& request);

    task_queue& sdk_queue_;
    task_queue& media_queue_;
    std::set<std::shared_ptr<operation>> pending_;
    std::array<cached_answer, 2> answers_{
        {{permissions::microphone, std::nullopt}, {permissions::camera, std::nullopt}}};
};

}  // namespace nuvik
