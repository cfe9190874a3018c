#include "internal/nuvik/components/level_refresh_window_hook.hpp"

#include <mutex>

namespace nuvik::level_refresh_window_hook {

namespace {

struct hook_state {
    std::mutex mutex;
    std::chrono::milliseconds window = default_window;
};

hook_state& state() {
    static hook_state instance;
    return instance;
}

}  // namespace

void set(std::chrono::milliseconds window) {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    hook.window = window;
}

void clear() {
    set(default_window);
}

std::chrono::milliseconds current() {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    return hook.window;
}

}  // namespace nuvik::level_refresh_window_hook
