#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/async/timer.hpp"
#include "internal/nuvik/components/hmx_state_dump_sink.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/response.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/components/webrtc_stats_batch.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/http.hpp"
#include "internal/nuvik/rest/http_telemetry.hpp"
#include "internal/nuvik/rest/messages/telemetry_replies.hpp"

namespace nuvik {

class telemetry_stats_factory;

/// The telemetry of one open session. It fetches its configuration from the service when it is
/// created and again once the configuration's time to live has run out, and drives what that
/// configuration enables: the statistics of the joined conferences, the device report after
/// each configuration, and the state-dump sinks it hands to the conferences' statistics
/// factories. Conferences announce themselves with `conference_telemetry_event`.
///
/// The session creates it after its "X-Token" header and its read loop, and takes it down in
/// two phases (`destroy`). Everything runs on the SDK thread; the guard keeps the replies that
/// arrive after the teardown began away from the object.
class telemetry : public async_destructible<telemetry> {
public:
    /// What the service's configuration turns on. All off until a reply is applied, and reset
    /// before each one is.
    struct config {
        bool device = false;             ///< a device report after each configuration
        bool hmx = false;                ///< conferences get a state-dump sink
        bool send_logs = false;          ///< the "hmx" record named a log level
        bool debug = false;              ///< that log level is "debug"
        bool webrtc = false;             ///< sample and upload WebRTC statistics
        std::int32_t batch = 0;          ///< samples per upload; 0 unless `webrtc`
        std::int32_t sampling_freq = 0;  ///< seconds between samples; 0 unless `webrtc`
        std::int32_t ttl = 0;            ///< seconds until the next fetch; 0: never

        /// The configuration a reply stands for. The log level counts only when hmx is on, the
        /// batch and the sampling period only when webrtc is; a ttl of 0 or less fetches no
        /// more. Pure: the component arms its timers itself.
        static config from_reply(const telemetry_api::sdkConfiguration& reply);

        /// "device=1, hmx=1 (send_logs=0, debug=0), webrtc=0, ttl=600": the brackets only for
        /// what is on, every value as a decimal integer.
        std::string to_string() const;
    };

    /// The REST socket of the telemetry calls: its replies read their errors the telemetry's
    /// way, so that none reaches the general error reading.
    class response_decorating_socket {
    public:
        /// A reply to a telemetry call: everything a `nuvik::response` holds, and its own error
        /// reading. It does not convert to `nuvik::response`.
        class response : private nuvik::response {
        public:
            explicit response(nuvik::response&& reply) noexcept
                : nuvik::response(std::move(reply)) {}

            using nuvik::response::body;
            using nuvik::response::headers;
            using nuvik::response::status;
            using nuvik::response::target;

            /// Throws what a reply outside 200 to 299 stands for: `zarvo::parla::http_exception`
            /// outside 400 to 499; for 401 with error code 89, `nuvik::invalid_token_exception`
            /// after the notifier's handlers were told; otherwise
            /// `zarvo::parla::restapi_exception` with the reply's status and the body's code,
            /// "error" and "error_description" (code 0, and the reading error, ", json: " and
            /// the body as description, when the body cannot be read).
            [[noreturn]] void handle_error_response(internal_notifier& notifier) const;
        };

        explicit response_decorating_socket(rest_api_socket& rest) noexcept : rest_(rest) {}

        /// `rest_api_socket::make_request` with the reply decorated; transport failures pass
        /// through unchanged.
        async_result<response> make_request(request&& r);

    private:
        rest_api_socket& rest_;
    };

    /// What the component keeps of one registered conference.
    struct conference_state {
        /// One statistics sample waiting for its upload, stamped when it arrived.
        using cached_data = cached_webrtc_sample;

        explicit conference_state(telemetry_stats_factory& stats_factory) noexcept
            : factory(stats_factory) {}

        /// The conference's factory; it removes its entry before it goes.
        telemetry_stats_factory& factory;
        bool read_in_flight = false;
        std::vector<cached_data> cache;
    };

    /// The telemetry of the session whose requests `parent` builds, for `user_id` and the
    /// application's `sdk_version`; the first configuration request has left when it returns.
    /// Throws what the test hook (telemetry_fault_hook.hpp) is armed with, before anything is
    /// made.
    static async_destructible_ptr<telemetry> create(task_queue& queue, internal_notifier& notifier,
                                                    const http& parent, rest_api_socket& rest,
                                                    const std::string& user_id,
                                                    const std::string& sdk_version);

    /// Runs the two-phase teardown; completes once the object is deleted, after the calls in
    /// flight have ended at the transport. Never fails; an empty pointer completes at once.
    static async_result<void> destroy(async_destructible_ptr<telemetry> target);

    /// Only `create` builds one; `parent` must outlive it.
    telemetry(task_queue& queue, internal_notifier& notifier, const http& parent,
              rest_api_socket& rest, const std::string& user_id, const std::string& sdk_version);
    ~telemetry();

    telemetry(const telemetry&) = delete;
    telemetry& operator=(const telemetry&) = delete;

    /// The first phase of the teardown: the conferences are forgotten, every factory still
    /// holding one of the component's sinks gets an empty one, the timers are dropped, and the
    /// guard is closed with cancel; completes when the last call in flight has ended.
    async_result<void> prepare_destruction();

    /// One configuration cycle: fetch, apply, log; a failure ends the fetching.
    void on_need_reconfigure();

    /// One configuration request and the application of its reply.
    async_guard::protected_async_result<void> read_configuration();

    /// A conference's statistics factory appeared (registered) or is about to go (forgotten).
    void on_event(const conference_telemetry_event& event);

    /// Starts, restarts or stops the statistics sampling: running while webrtc is on and a
    /// conference is registered. Each start replaces the timer and the statistics guard, so the
    /// outcomes of reads started before are dropped, and clears every read mark; the first pass
    /// comes one sampling period later (at once, and only once, for a period of 0 or less). Never
    /// called from the stats timer's own task, which must not replace its timer.
    void start_stop_webrtc_stats();

    /// One sampling pass: every registered conference without a read in flight is read, in
    /// ascending order of id. The stats timer's task.
    void on_need_webrtc_stats();

    /// One statistics read of `conference_id`, unless one is in flight; its sample is cached,
    /// and the cache uploaded once it holds `batch` samples. A failed read only clears the mark.
    void read_single_conference_telemetry(const std::string& conference_id,
                                          conference_state& state);

    /// Empties the conference's cache into one upload (the body null when it held nothing);
    /// the samples of a failed upload are lost, after the warning "Error sending conference
    /// telemetry: ".
    void flush_webrtc_telemetry(const std::string& conference_id, conference_state& state);

    /// Sends the device report when the configuration asks for one: the machine is read on a
    /// thread of its own, and the report goes up once its facts have arrived. Throws the
    /// `std::system_error` "thread constructor failed" when that thread cannot start.
    void send_device_report();

    /// The configuration in force.
    const config& current_config() const noexcept { return current_config_; }

private:
    /// Counts `factory` among the holders of the component's sinks for as long as the sink that
    /// carries it lives, so that the teardown finds every factory that could still call in,
    /// and none that has gone.
    class sink_hold {
    public:
        sink_hold(telemetry& owner, telemetry_stats_factory& factory);
        sink_hold(sink_hold&& other) noexcept;
        sink_hold(const sink_hold&) = delete;
        sink_hold& operator=(const sink_hold&) = delete;
        sink_hold& operator=(sink_hold&&) = delete;
        ~sink_hold();

    private:
        telemetry* owner_;  // null once moved from
        telemetry_stats_factory* factory_;
    };

    /// The sink for `holder`, the factory of `conference_id`, which must be handed it: one that
    /// uploads the dump while hmx is on, else an empty one.
    hmx_state_dump_sink create_hmx_state_dump_sink(telemetry_stats_factory& holder,
                                                   const std::string& conference_id);

    /// Gives every factory that holds one of the component's sinks an empty one.
    void take_back_sinks();

    /// Replaces the configuration by what `reply` says, re-arms the renewal and hands every
    /// registered conference a new sink.
    void apply_configuration(const telemetry_api::sdkConfiguration& reply);

    /// Whether sampling runs with a queued timer that will pass again.
    bool webrtc_sampling_armed() const noexcept;

    /// What a statistics read of `conference_id` brought.
    void on_webrtc_stats(const std::string& conference_id, webrtc_stats_sample&& sample);

    /// Uploads one state dump of `conference_id`; completes when the service has answered.
    async_result<void> upload_hmx_state_dump(
        const std::string& conference_id,
        std::unique_ptr<zarvo::parla::internal::hmx_state_dump> dump);

    async_guard guard_;
    task_queue& queue_;
    internal_notifier& notifier_;
    http_telemetry http_;
    const std::string user_id_;
    const std::string sdk_version_;
    response_decorating_socket socket_;
    config current_config_;
    comm::Timer reconfigure_timer_;  // one-shot, re-armed by each applied reply
    std::unique_ptr<async_guard> stats_guard_;
    comm::Timer stats_timer_;
    std::map<std::string, conference_state> conferences_;
    // Every factory holding one of this component's sinks, with the number of its sinks alive:
    // the registered ones, and those announced again under an id already registered.
    std::map<telemetry_stats_factory*, std::size_t> sink_holders_;
};

}  // namespace nuvik
