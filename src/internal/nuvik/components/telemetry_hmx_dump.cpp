/*
 * Gives statistics factories a callable that uploads their HMX state dumps, and tracks which
 * factories still have one. The callable carries a `sink_hold`, which raises its factory's count
 * in `sink_holders_` when made and lowers it when destroyed. `take_back_sinks` goes through that
 * map to empty the sinks still out.
 */
#include <string_view>
#include <utility>
#include <vector>

#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/telemetry.hpp"
#include "internal/nuvik/components/telemetry_stats_factory.hpp"
#include "internal/nuvik/components/wall_clock.hpp"
#include "internal/nuvik/rest/handle_response.hpp"

namespace nuvik {

telemetry::sink_hold::sink_hold(telemetry& owner, telemetry_stats_factory& factory)
    : owner_(&owner), factory_(&factory) {
    ++owner.sink_holders_[factory_];
}

// The source loses its owner, so its destructor leaves the count alone and a hold counts once
// however often it is moved.
telemetry::sink_hold::sink_hold(sink_hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), factory_(other.factory_) {}

telemetry::sink_hold::~sink_hold() {
    if (owner_ == nullptr) {
        return;
    }
    const auto found = owner_->sink_holders_.find(factory_);
    // With two holds on one factory, the first destruction leaves 1 and the second reaches 0 and
    // erases the entry.
    if (found != owner_->sink_holders_.end() && --found->second == 0) {
        owner_->sink_holders_.erase(found);
    }
}

hmx_state_dump_sink telemetry::create_hmx_state_dump_sink(telemetry_stats_factory& holder,
                                                          const std::string& conference_id) {
    if (!current_config_.hmx) {
        return hmx_state_dump_sink();
    }
    // The callable keeps a bare `this`, and its hold writes to the telemetry's map on destruction,
    // so it must be gone before the telemetry is.
    return [this, conference_id, hold = sink_hold(*this, holder)](
               std::unique_ptr<zarvo::parla::internal::hmx_state_dump> dump) {
        return upload_hmx_state_dump(conference_id, std::move(dump));
    };
}

void telemetry::take_back_sinks() {
    // Each sink taken back removes its factory from the map; a factory that has gone took its
    // sink, and so its place here, with it.
    std::vector<telemetry_stats_factory*> holders;
    // The keys are copied first because emptying a sink erases from `sink_holders_`, which would
    // invalidate an iterator still walking the map.
    holders.reserve(sink_holders_.size());
    for (const auto& holder : sink_holders_) {
        holders.push_back(holder.first);
    }
    for (telemetry_stats_factory* factory : holders) {
        factory->set_hmx_state_dump_sink(hmx_state_dump_sink());
    }
}

async_result<void> telemetry::upload_hmx_state_dump(
    const std::string& conference_id,
    std::unique_ptr<zarvo::parla::internal::hmx_state_dump> dump) {
    // The request holds its own copy of the bytes; the dump goes when this call returns.
    const std::string_view bytes(reinterpret_cast<const char*>(dump->data()), dump->size());
    request upload = http_.hmx_dump(user_id_, conference_id, wall_clock_ms(), bytes);
    dump.reset();
    return guard_.protect(socket_.make_request(std::move(upload)))
        .then([this](response_decorating_socket::response&& reply) {
            // `handle_error_response` ends in a throw, so a refused upload fails the result and
            // skips the log line.
            if (!is_success_status(reply.status)) {
                reply.handle_error_response(notifier_);
            }
            NUVIK_LOG_DEBUG << "HMX state dump sent";
        })
        .forward();
}

}  // namespace nuvik
