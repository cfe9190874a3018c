#include "internal/nuvik/components/spatial_update_delay_hook.hpp"

#include <mutex>

namespace nuvik::spatial_update_delay_hook {

namespace {

struct hook_state {
    std::mutex mutex;
    std::chrono::milliseconds delay = default_delay;
};

hook_state& state() {
    static hook_state instance;
    return instance;
}

}  // namespace

void set(std::chrono::milliseconds delay) {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    hook.delay = delay;
}

void clear() {
    set(default_delay);
}

std::chrono::milliseconds current() {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    return hook.delay;
}

}  // namespace nuvik::spatial_update_delay_hook
