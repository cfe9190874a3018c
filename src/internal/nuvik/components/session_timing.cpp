/*
 * Holds two process-wide durations in function-local statics, built on first use with their
 * defaults, and forwards reads, writes and resets to them.
 */
#include "internal/nuvik/components/session_timing.hpp"

#include "internal/nuvik/components/duration_hook.hpp"

namespace nuvik::session_timing {

namespace {

using namespace std::chrono_literals;

duration_hook& keep_alive() {
    static duration_hook instance(30s);
    return instance;
}

duration_hook& backoff() {
    static duration_hook instance(1s);
    return instance;
}

}  // namespace

std::chrono::milliseconds keep_alive_period() {
    return keep_alive().current();
}

void set_keep_alive_period(std::chrono::milliseconds period) {
    keep_alive().set(period);
}

std::chrono::milliseconds backoff_unit() {
    return backoff().current();
}

void set_backoff_unit(std::chrono::milliseconds unit) {
    backoff().set(unit);
}

// The resets are separate steps, so a concurrent reader can find one period restored and the other
// still overridden.
void restore_defaults() {
    keep_alive().reset();
    backoff().reset();
}

}  // namespace nuvik::session_timing
