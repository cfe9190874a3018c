/*
 * Keeps one window duration, shared by all callers, in a function-local static that starts at the
 * default when any of these functions first runs.
 */
#include "internal/nuvik/components/level_refresh_window_hook.hpp"

#include "internal/nuvik/components/duration_hook.hpp"

namespace nuvik::level_refresh_window_hook {

namespace {

duration_hook& hook() {
    static duration_hook instance(default_window);
    return instance;
}

}  // namespace

void set(std::chrono::milliseconds window) {
    hook().set(window);
}

void clear() {
    hook().reset();
}

std::chrono::milliseconds current() {
    return hook().current();
}

}  // namespace nuvik::level_refresh_window_hook
