#include "internal/nuvik/components/telemetry.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "internal/async/async_result_finalizer.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/telemetry_fault_hook.hpp"
#include "internal/nuvik/components/telemetry_stats_factory.hpp"
#include "internal/nuvik/components/telemetry_timing.hpp"
#include "internal/nuvik/rest/handle_response.hpp"

namespace nuvik {

async_destructible_ptr<telemetry> telemetry::create(task_queue& queue, internal_notifier& notifier,
                                                    const http& parent, rest_api_socket& rest,
                                                    const std::string& user_id,
                                                    const std::string& sdk_version) {
    telemetry_fault_hook::check();
    return async_destructible_base_do_create(queue, notifier, parent, rest, user_id, sdk_version);
}

async_result<void> telemetry::destroy(async_destructible_ptr<telemetry> target) {
    return async_destructible_deleter<telemetry>::destroy(std::move(target));
}

telemetry::telemetry(task_queue& queue, internal_notifier& notifier, const http& parent,
                     rest_api_socket& rest, const std::string& user_id,
                     const std::string& sdk_version)
    : queue_(queue),
      notifier_(notifier),
      http_(parent),
      user_id_(user_id),
      sdk_version_(sdk_version),
      socket_(rest),
      reconfigure_timer_(queue, [this] { on_need_reconfigure(); }) {
    notifier_.get<conference_telemetry_event>().add_handler(this);
    try {
        on_need_reconfigure();
    } catch (...) {
        // A half-built component must not stay reachable through the notifier; the guard's
        // destructor keeps a reply already on its way away from it.
        notifier_.remove_all_handlers(this);
        throw;
    }
}

telemetry::~telemetry() {
    // Gone already after `prepare_destruction`; this covers a component that never ran it.
    notifier_.remove_all_handlers(this);
    take_back_sinks();
}

async_result<void> telemetry::prepare_destruction() {
    notifier_.remove_all_handlers(this);
    // A factory may outlive this object (the public API destroys conferences first, but nothing
    // here relies on it): a sink left behind would call into a deleted component. A factory
    // announced under an id already registered holds one too, without an entry.
    take_back_sinks();
    conferences_.clear();
    start_stop_webrtc_stats();
    reconfigure_timer_ = comm::Timer();
    return guard_.close(true);
}

void telemetry::on_need_reconfigure() {
    async_result_finalizer<async_guard::protected_async_result, void> cycle(
        read_configuration()
            .then([this] {
                NUVIK_LOG_DEBUG << "Configured telemetry: " << current_config_.to_string();
                send_device_report();
            })
            .consume_errors([](std::exception_ptr&& error) {
                NUVIK_LOG_ERROR << "Error configuring telemetry: " << error;
            }));
}

async_guard::protected_async_result<void> telemetry::read_configuration() {
    // Built inside the chain, so a request that cannot be made fails the cycle like any other
    // error instead of leaving the constructor or the timer's task.
    return guard_.protect()
        .then([this] { return socket_.make_request(http_.configuration()); })
        .then([this](response_decorating_socket::response&& reply) {
            apply_configuration(
                handle_response<telemetry_api::sdkConfiguration>(std::move(reply), notifier_));
        });
}

void telemetry::apply_configuration(const telemetry_api::sdkConfiguration& reply) {
    const config applied = config::from_reply(reply);
    // A renewal that leaves the sampling as it was keeps its timer, phase, guard and reads:
    // restarting it would push the first pass out again, and a time to live shorter than the
    // sampling period would then never see a sample. A new batch size counts from the next
    // completion.
    const bool keeps_sampling = webrtc_sampling_armed() && current_config_.webrtc &&
                                applied.webrtc &&
                                applied.sampling_freq == current_config_.sampling_freq;
    reconfigure_timer_.Cancel();
    if (!keeps_sampling) {
        stats_timer_.Cancel();
    }
    current_config_ = applied;
    if (current_config_.webrtc && !keeps_sampling) {
        start_stop_webrtc_stats();
    }
    if (current_config_.ttl > 0) {
        reconfigure_timer_.Reschedule(telemetry_timing::second() *
                                      static_cast<std::int64_t>(current_config_.ttl));
    }
    for (auto& [conference_id, state] : conferences_) {
        state.factory.set_hmx_state_dump_sink(
            create_hmx_state_dump_sink(state.factory, conference_id));
    }
}

void telemetry::on_event(const conference_telemetry_event& event) {
    if (event.stats_factory != nullptr) {
        event.stats_factory->set_hmx_state_dump_sink(
            create_hmx_state_dump_sink(*event.stats_factory, event.conference_id));
        // An id already registered keeps its first entry; the new factory keeps its sink all
        // the same, and the teardown takes it back.
        conferences_.try_emplace(event.conference_id, *event.stats_factory);
    } else if (const auto found = conferences_.find(event.conference_id);
               found != conferences_.end()) {
        if (current_config_.webrtc) {
            flush_webrtc_telemetry(found->first, found->second);
        }
        found->second.factory.set_hmx_state_dump_sink(hmx_state_dump_sink());
        conferences_.erase(found);
    }
    start_stop_webrtc_stats();
}

}  // namespace nuvik
