/*
 * Samples one conference's media statistics and keeps its state-dump sink. `get_stats` asks the
 * media about the users on air, and `make_sample` filters the answer against `previous_samples_`
 * and then replaces them, so each sample is the baseline for the next. The sink takes no part in
 * the sampling.
 */
#include "internal/nuvik/components/telemetry_stats_factory.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include "internal/nuvik/components/json/parse.hpp"
#include "internal/nuvik/media/media.hpp"

namespace nuvik {

telemetry_stats_factory::telemetry_stats_factory(media& conference_media,
                                                 participant_map& participants) noexcept
    : media_(conference_media), participants_(participants) {}

async_result<telemetry_stats_factory::telemetry_data> telemetry_stats_factory::get_stats() {
    std::vector<std::string> on_air_users;
    for (const auto& [participant_id, participant] : participants_) {
        if (participant.type == zarvo::parla::participant_type::user &&
            participant.status == zarvo::parla::participant_status::on_air) {
            on_air_users.push_back(participant_id);
        }
    }
    // The continuation uses `this`, so the read runs under the guard that `prepare_destruction`
    // closes.
    return guard_.protect(media_.get_telemetry_stats(std::move(on_air_users)))
        .then([this](zarvo::parla::internal::telemetry_data&& engine_data) {
            return make_sample(std::move(engine_data));
        })
        .forward();
}

telemetry_stats_factory::telemetry_data telemetry_stats_factory::make_sample(
    zarvo::parla::internal::telemetry_data&& engine_data) {
    // A text that is not JSON throws here, before the previous samples are touched.
    filtered_webrtc_stats filtered = filter_webrtc_stats(engine_data.stats, previous_samples_);
    // Replaced before the HMX text is parsed: should that parse throw, this sample is lost, but
    // the next bit rates still run from its counters.
    previous_samples_ = std::move(filtered.fresh_samples);
    telemetry_data sample;
    // An empty text is not JSON and would make the parse throw, so it is skipped and `hmx_stats`
    // stays without a value.
    if (!engine_data.hmx_stats.empty()) {
        sample.hmx_stats = json_parse(engine_data.hmx_stats);
        engine_data.hmx_stats.clear();
    }
    // The raw texts have been parsed by now, so they are emptied before the record moves into the
    // sample.
    engine_data.stats.clear();
    sample.metrics = std::move(filtered.metrics);
    sample.engine_data = std::move(engine_data);
    return sample;
}

async_result<void> telemetry_stats_factory::prepare_destruction() {
    return guard_.close(false);
}

void telemetry_stats_factory::set_hmx_state_dump_sink(hmx_state_dump_sink&& sink) {
    // Replacing a sink that the telemetry made also destroys its `sink_hold`, which lowers this
    // factory's count there.
    hmx_state_dump_sink_ = std::move(sink);
}

bool telemetry_stats_factory::wants_hmx_state_dump() const noexcept {
    return static_cast<bool>(hmx_state_dump_sink_);
}

async_result<void> telemetry_stats_factory::send_hmx_state_dump(
    std::unique_ptr<zarvo::parla::internal::hmx_state_dump> dump) {
    if (!hmx_state_dump_sink_ || !dump) {
        return make_failed<void>(std::make_exception_ptr(
            std::logic_error("A state dump needs a dump and a sink to take it")));
    }
    return hmx_state_dump_sink_(std::move(dump));
}

}  // namespace nuvik
