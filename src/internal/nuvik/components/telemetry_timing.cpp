/*
 * Holds one process-wide duration, one second unless set otherwise, behind functions that read,
 * set and reset it.
 */
#include "internal/nuvik/components/telemetry_timing.hpp"

#include "internal/nuvik/components/duration_hook.hpp"

namespace nuvik::telemetry_timing {

namespace {

using namespace std::chrono_literals;

// Built on the first call, so a use during another file's static initialisation still finds it
// ready.
duration_hook& configured_second() {
    static duration_hook instance(1s);
    return instance;
}

}  // namespace

std::chrono::milliseconds second() {
    return configured_second().current();
}

void set_second(std::chrono::milliseconds length) {
    configured_second().set(length);
}

void restore_defaults() {
    configured_second().reset();
}

}  // namespace nuvik::telemetry_timing
