/*
 * Keeps at most one armed fault in process-wide state behind a mutex; arming again replaces it,
 * and a check of the matching step throws its error.
 */
#include "internal/nuvik/common/init_fault_hook.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace nuvik::init_fault_hook {

namespace {

struct armed_fault {
    step failing;
    std::exception_ptr error;
};

struct hook_state {
    std::mutex mutex;
    std::optional<armed_fault> armed;
};

hook_state& state() {
    // Built on first use, which the language makes safe across threads.
    static hook_state instance;
    return instance;
}

}  // namespace

void arm(step failing, std::exception_ptr error) {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    hook.armed = armed_fault{failing, std::move(error)};
}

void disarm() {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    hook.armed.reset();
}

void check(step current) {
    hook_state& hook = state();
    std::exception_ptr error;
    {
        const std::lock_guard<std::mutex> lock(hook.mutex);
        if (hook.armed && hook.armed->failing == current) {
            // Copies the pointer, so the fault stays armed for later checks, and the throw happens
            // after the lock is released.
            error = hook.armed->error;
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace nuvik::init_fault_hook
