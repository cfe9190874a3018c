#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/async/async_result_finalizer.hpp"
#include "internal/async/time_point.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/telemetry.hpp"
#include "internal/nuvik/components/telemetry_stats_factory.hpp"
#include "internal/nuvik/components/telemetry_timing.hpp"
#include "internal/nuvik/rest/handle_response.hpp"

namespace nuvik {

namespace {

/// Ends `result` with callbacks that do nothing, so that a closing guard never reports.
void drain(async_result<void>&& result) {
    async_result_finalizer<async_result, void> drained(std::move(result));
}

}  // namespace

void telemetry::start_stop_webrtc_stats() {
    if (current_config_.webrtc && !conferences_.empty()) {
        const std::int64_t period_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(telemetry_timing::second())
                .count() *
            static_cast<std::int64_t>(current_config_.sampling_freq);
        // A period of 0 or less runs one pass at once and never again; the first due time is
        // never before now, so it cannot be 0, which would mean "not armed".
        const comm::TimePoint now = comm::TimePoint::Now();
        const comm::TimePoint first_due =
            period_ns > 0 ? now + std::chrono::nanoseconds(period_ns) : now;
        stats_timer_ = comm::Timer(
            queue_, first_due, [this] { on_need_webrtc_stats(); },
            std::chrono::microseconds(period_ns / 1000));
        // The previous guard closes with cancel as it goes: what its reads bring is dropped.
        stats_guard_ = std::make_unique<async_guard>();
    } else {
        stats_timer_ = comm::Timer();
        if (stats_guard_) {
            // The detached guard lives until its reads have ended, owned by its own close; it
            // holds nothing of this component, which may be deleted first.
            std::unique_ptr<async_guard> detached = std::move(stats_guard_);
            async_result<void> closed = detached->close(true);
            drain(std::move(closed).then([detached = std::move(detached)] {}));
        }
    }
    for (auto& [conference_id, state] : conferences_) {
        state.read_in_flight = false;
    }
}

bool telemetry::webrtc_sampling_armed() const noexcept {
    return stats_guard_ != nullptr && current_config_.sampling_freq > 0 && stats_timer_.IsArmed();
}

void telemetry::on_need_webrtc_stats() {
    // Nothing reached from here may restart the sampling: this runs inside the timer's task.
    // Without a statistics guard sampling is stopped, and no read may start.
    if (!stats_guard_) {
        return;
    }
    for (auto& [conference_id, state] : conferences_) {
        read_single_conference_telemetry(conference_id, state);
    }
}

void telemetry::read_single_conference_telemetry(const std::string& conference_id,
                                                 conference_state& state) {
    if (state.read_in_flight) {
        return;
    }
    state.read_in_flight = true;
    // The callbacks keep their own copy of the id, never the state: the conference may be gone
    // by the time they run.
    stats_guard_->protect(state.factory.get_stats())
        .then([this, conference_id](webrtc_stats_sample&& sample) {
            on_webrtc_stats(conference_id, std::move(sample));
        })
        .on_error([this, conference_id](std::exception_ptr&&) {
            // The next pass reads the conference again.
            if (const auto found = conferences_.find(conference_id); found != conferences_.end()) {
                found->second.read_in_flight = false;
            }
        });
}

void telemetry::on_webrtc_stats(const std::string& conference_id, webrtc_stats_sample&& sample) {
    const auto found = conferences_.find(conference_id);
    if (found == conferences_.end()) {
        return;
    }
    conference_state& state = found->second;
    state.read_in_flight = false;
    if (!current_config_.webrtc) {
        return;
    }
    state.cache.emplace_back(std::move(sample));
    if (static_cast<std::int32_t>(state.cache.size()) >= current_config_.batch) {
        flush_webrtc_telemetry(conference_id, state);
    }
}

void telemetry::flush_webrtc_telemetry(const std::string& conference_id, conference_state& state) {
    std::vector<conference_state::cached_data> taken = std::move(state.cache);
    state.cache.clear();
    const webrtc_batch batch = make_webrtc_batch(conference_id, user_id_, std::move(taken));
    NUVIK_LOG_DEBUG << "Sending conference telemetry for " << user_id_ << "@" << conference_id;
    guard_.protect(socket_.make_request(http_.webrtc(user_id_, conference_id, batch)))
        .then([this](response_decorating_socket::response&& reply) {
            if (!is_success_status(reply.status)) {
                reply.handle_error_response(notifier_);
            }
            NUVIK_LOG_DEBUG << "Conference telemetry data sent";
        })
        .on_error([](std::exception_ptr&& error) {
            NUVIK_LOG_WARNING << "Error sending conference telemetry: " << error;
        });
}

}  // namespace nuvik
