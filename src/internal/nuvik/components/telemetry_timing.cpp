#include "internal/nuvik/components/telemetry_timing.hpp"

#include <mutex>

namespace nuvik::telemetry_timing {

namespace {

using namespace std::chrono_literals;

struct timing_state {
    std::mutex mutex;
    std::chrono::milliseconds second = 1s;
};

timing_state& state() {
    static timing_state instance;
    return instance;
}

}  // namespace

std::chrono::milliseconds second() {
    timing_state& timing = state();
    const std::lock_guard<std::mutex> lock(timing.mutex);
    return timing.second;
}

void set_second(std::chrono::milliseconds length) {
    timing_state& timing = state();
    const std::lock_guard<std::mutex> lock(timing.mutex);
    timing.second = length;
}

void restore_defaults() {
    timing_state& timing = state();
    const std::lock_guard<std::mutex> lock(timing.mutex);
    timing.second = 1s;
}

}  // namespace nuvik::telemetry_timing
