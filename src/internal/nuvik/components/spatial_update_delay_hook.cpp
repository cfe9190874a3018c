/*
 * Keeps the pause in one process-wide duration_hook, which all three functions reach through the
 * same accessor.
 */
#include "internal/nuvik/components/spatial_update_delay_hook.hpp"

#include "internal/nuvik/components/duration_hook.hpp"

namespace nuvik::spatial_update_delay_hook {

namespace {

duration_hook& hook() {
    // Built on first use, exactly once even when several threads make the first call together.
    static duration_hook instance(default_delay);
    return instance;
}

}  // namespace

void set(std::chrono::milliseconds delay) {
    hook().set(delay);
}

void clear() {
    hook().reset();
}

std::chrono::milliseconds current() {
    return hook().current();
}

}  // namespace nuvik::spatial_update_delay_hook
