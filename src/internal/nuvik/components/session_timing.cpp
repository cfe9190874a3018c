#include "internal/nuvik/components/session_timing.hpp"

#include <mutex>

namespace nuvik::session_timing {

namespace {

using namespace std::chrono_literals;

struct periods {
    std::chrono::milliseconds keep_alive = 30s;
    std::chrono::milliseconds backoff_unit = 1s;
};

struct timing_state {
    std::mutex mutex;
    periods current;
};

timing_state& state() {
    static timing_state instance;
    return instance;
}

}  // namespace

std::chrono::milliseconds keep_alive_period() {
    timing_state& timing = state();
    const std::lock_guard<std::mutex> lock(timing.mutex);
    return timing.current.keep_alive;
}

void set_keep_alive_period(std::chrono::milliseconds period) {
    timing_state& timing = state();
    const std::lock_guard<std::mutex> lock(timing.mutex);
    timing.current.keep_alive = period;
}

std::chrono::milliseconds backoff_unit() {
    timing_state& timing = state();
    const std::lock_guard<std::mutex> lock(timing.mutex);
    return timing.current.backoff_unit;
}

void set_backoff_unit(std::chrono::milliseconds unit) {
    timing_state& timing = state();
    const std::lock_guard<std::mutex> lock(timing.mutex);
    timing.current.backoff_unit = unit;
}

void restore_defaults() {
    timing_state& timing = state();
    const std::lock_guard<std::mutex> lock(timing.mutex);
    timing.current = periods();
}

}  // namespace nuvik::session_timing
