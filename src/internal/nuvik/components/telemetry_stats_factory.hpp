#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/hmx_state_dump_sink.hpp"
#include "internal/nuvik/components/participant_info.hpp"
#include "internal/nuvik/components/telemetry_stats_filter.hpp"
#include "internal/nuvik/components/telemetry_stats_sample.hpp"
#include "zarvo/parla/media_engine_data.hpp"

namespace nuvik {

class media;

/// The source of one joined conference's WebRTC statistics samples, and the holder of its
/// state-dump sink. The conference creates it when its media is initialised, announces it to
/// the telemetry, and takes it down in two phases before it shuts its media down. It writes no
/// log line: every failure travels in the result of `get_stats`. Used on the SDK thread only.
class telemetry_stats_factory : public async_destructible<telemetry_stats_factory> {
public:
    /// One filtered sample.
    using telemetry_data = webrtc_stats_sample;
    /// The conference's participants by participant id.
    using participant_map = std::unordered_map<std::string, participant_info>;

    /// Over the conference's media object and participant map, which outlive it.
    telemetry_stats_factory(media& conference_media, participant_map& participants) noexcept;

    telemetry_stats_factory(const telemetry_stats_factory&) = delete;
    telemetry_stats_factory& operator=(const telemetry_stats_factory&) = delete;

    /// One sample: the engine's statistics of the users on air (an empty list is asked too),
    /// filtered, with bit rates against the previous sample. Completes on the SDK thread. Fails
    /// with the engine's error; with `zarvo::parla::json_exception` when a statistics text is
    /// not JSON (the previous samples stay) or the HMX text is not (they were replaced); with
    /// `async_operation_canceled` "issuer shutting down" when the read began after
    /// `prepare_destruction`, without touching the factory.
    async_result<telemetry_data> get_stats();

    /// The first phase of the teardown: the reads in flight complete normally, later ones fail;
    /// completes when the last read in flight has.
    async_result<void> prepare_destruction();

    /// Replaces the sink; an empty one means the telemetry wants no dump.
    void set_hmx_state_dump_sink(hmx_state_dump_sink&& sink);

    /// Whether a sink is set.
    bool wants_hmx_state_dump() const noexcept;

    /// Hands `dump` to the sink; the result is the sink's, which completes once the upload has
    /// been answered. Call it only while `wants_hmx_state_dump()`, with a dump: otherwise it
    /// fails with `std::logic_error` and the dump is destroyed.
    async_result<void> send_hmx_state_dump(
        std::unique_ptr<zarvo::parla::internal::hmx_state_dump> dump);

private:
    /// The sample of one engine record.
    telemetry_data make_sample(zarvo::parla::internal::telemetry_data&& engine_data);

    media& media_;
    participant_map& participants_;
    hmx_state_dump_sink hmx_state_dump_sink_;
    webrtc_samples previous_samples_;
    async_guard guard_;  // destroyed first
};

}  // namespace nuvik
