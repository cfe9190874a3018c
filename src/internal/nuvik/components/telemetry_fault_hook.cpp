/*
 * Keeps one process-wide armed error behind a mutex; `check` rethrows it until it is disarmed or
 * replaced.
 */
#include "internal/nuvik/components/telemetry_fault_hook.hpp"

#include <mutex>
#include <utility>

namespace nuvik::telemetry_fault_hook {

namespace {

struct hook_state {
    std::mutex mutex;
    std::exception_ptr armed;
};

// Built on first use; the language makes that first call safe from several threads.
hook_state& state() {
    static hook_state instance;
    return instance;
}

}  // namespace

void arm(std::exception_ptr error) {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    hook.armed = std::move(error);
}

void disarm() {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    hook.armed = nullptr;
}

void check() {
    hook_state& hook = state();
    std::exception_ptr error;
    {
        // The error is copied under the lock and thrown after its release, and it stays armed for
        // the next check.
        const std::lock_guard<std::mutex> lock(hook.mutex);
        error = hook.armed;
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace nuvik::telemetry_fault_hook
