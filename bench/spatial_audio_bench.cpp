// One spatial batch placing every remote participant of a large conference, applied by the
// spatial audio manager and sent to the local service in one request, against the placement
// arithmetic over the same positions followed by the same request sent by a bare Boost.Beast
// client.
//
// The manager's result completes only once the service's reply has been handled, so the
// candidate holds a whole HTTPS round trip: the service reading and recording a body of 1,000
// entries, and its answer. That time is the service's, not the library's, so the baseline holds
// the same round trip with the very bytes the library sent, on a kept-alive connection; the
// arithmetic alone is measured as well, for reference.
//
// Every batch moves every participant, so each request carries all of them. The pause between
// requests is made zero, so that no batch waits behind the previous one's.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/io/request_filter.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/components/io/socket_pool.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "internal/nuvik/components/participant_info.hpp"
#include "internal/nuvik/components/spatial_audio_manager.hpp"
#include "internal/nuvik/components/spatial_records.hpp"
#include "internal/nuvik/components/spatial_update_delay_hook.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/http.hpp"
#include "internal/nuvik/rest/http_conference.hpp"
#include "local_service/server.hpp"
#include "support/network_namespace.hpp"
#include "support/queue_calls.hpp"
#include "support/ratio_report.hpp"
#include "zarvo/parla/spatial_audio.hpp"

namespace {

using manager = nuvik::spatial_audio_manager;
using batch = zarvo::parla::spatial_audio_batch_update;

constexpr int kParticipants = 1000;
const std::string kUser = "local-user";
const std::string kConference = "conference-1";
const std::string kTarget = "/v1/conferences/conference-1/audio/local-user/update";

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;

// One request reaches the service for every batch, counted by the service's route.
std::atomic<long long> updates_received{0};

// The first request the library sent (every participant placed), which the bare client sends
// again.
std::mutex library_update_mutex;
std::optional<local_service::recorded_request> library_update;

void repeated(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
}

std::string participant_id(int n) {
    return "participant-" + std::to_string(n);
}

/// Every participant placed on a circle, at a radius that depends on `round`, so that every
/// round moves all of them.
batch placing_everyone(int round) {
    batch placed;
    const double radius = 1.0 + (round % 2);
    for (int n = 0; n < kParticipants; ++n) {
        const double x = radius * static_cast<double>(n % 37) / 37.0;
        const double z = radius * static_cast<double>(n % 41) / 41.0;
        placed.set_spatial_position(participant_id(n), {x, 0.5, z});
    }
    return placed;
}

/// The manager of a conference of `kParticipants` remote participants on air, over a REST
/// socket to the local service; everything of it runs on its SDK queue.
class spatial_conference {
public:
    spatial_conference() : queue_(nuvik::task_queue::create("nuviksdk")) {
        for (int n = 0; n < kParticipants; ++n) {
            nuvik::participant_info record;
            record.participant_id = participant_id(n);
            record.type = zarvo::parla::participant_type::user;
            record.status = zarvo::parla::participant_status::on_air;
            participants_.emplace(record.participant_id, record);
        }
        run([this] {
            socket_ = std::make_unique<nuvik::rest_api_socket>(
                std::make_unique<nuvik::socket_pool>(*queue_, nuvik::url("https://localhost")),
                filter_);
            notifier_ = std::make_unique<nuvik::internal_notifier>(*queue_);
            manager_ = manager::async_destructible_base_do_create(
                zarvo::parla::spatial_audio_style::individual, kUser, kConference, *queue_,
                *socket_, *notifier_, participants_, builder_);
        });
    }

    ~spatial_conference() {
        std::promise<void> ended;
        queue_->post([&] {
            nuvik::async_destructible_deleter<manager>::destroy(std::move(manager_))
                .then([this] { return socket_->shutdown(); })
                .then([&] { ended.set_value(); })
                .on_error([&](std::exception_ptr&&) { ended.set_value(); });
        });
        ended.get_future().wait();
        run([this] {
            notifier_.reset();
            socket_.reset();
        });
    }

    /// Applies `placed` and waits until the service's reply to its request has been handled.
    void update(batch&& placed) {
        std::promise<void> ended;
        queue_->post([&] {
            manager_->update(std::move(placed))
                .then([&] { ended.set_value(); })
                .on_error([](std::exception_ptr&&) {
                    std::fprintf(stderr, "a spatial update failed\n");
                    std::abort();
                });
        });
        ended.get_future().wait();
    }

private:
    template <class F>
    void run(F f) {
        parla_bench::run_on(*queue_, std::move(f));
    }

    std::unique_ptr<nuvik::task_queue> queue_;
    nuvik::request_filter filter_;
    std::unique_ptr<nuvik::rest_api_socket> socket_;
    std::unique_ptr<nuvik::internal_notifier> notifier_;
    nuvik::http root_builder_;
    nuvik::http_conf builder_{root_builder_};
    manager::participant_map participants_;
    nuvik::async_destructible_ptr<manager> manager_;
};

void BM_SpatialBatchOf1000(benchmark::State& state) {
    spatial_conference conference;
    const batch rounds[2] = {placing_everyone(0), placing_everyone(1)};
    conference.update(batch(rounds[1]));  // the connection
    const long long before = updates_received.load();
    long long round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        batch placed = rounds[round++ % 2];
        state.ResumeTiming();
        conference.update(std::move(placed));
    }
    state.counters["requests_per_batch"] =
        static_cast<double>(updates_received.load() - before) / static_cast<double>(round);
}
BENCHMARK(BM_SpatialBatchOf1000)->Apply(repeated);

/// What the manager computes for a batch of the individual style: every position placed, then
/// the polar positions to send, and these marked reported once accepted.
void place(manager::individual_placement& placement, const batch& placed) {
    for (const batch::action& each : placed.actions) {
        const auto& position = std::get<batch::position>(each);
        placement.set_position_remote(position.participant_id,
                                      spatialisation::to_cartesian(position.position));
    }
    const manager::individual_placement::polar_positions changed = placement.get_changed();
    placement.mark_reported_if_unchanged(changed);
    benchmark::DoNotOptimize(changed.size());
}

void BM_PlacementArithmeticOf1000(benchmark::State& state) {
    const batch rounds[2] = {placing_everyone(0), placing_everyone(1)};
    manager::individual_placement placement;
    long long round = 0;
    for (auto _ : state) {
        place(placement, rounds[round++ % 2]);
    }
}
BENCHMARK(BM_PlacementArithmeticOf1000)->Apply(repeated);

/// A bare Beast HTTPS client on the calling thread: one kept-alive connection, TLS 1.2 and no
/// Nagle delay as the library's, sending a recorded request again as it came.
class bare_beast_client {
public:
    bare_beast_client() : tls_(ssl::context::tls_client), stream_(io_, tls_) {
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        tls_.load_verify_file(local_service::test_ca_file());
        tls_.set_verify_mode(ssl::verify_peer);
        SSL_set_tlsext_host_name(stream_.native_handle(), "localhost");
        stream_.set_verify_callback(ssl::host_name_verification("localhost"));
        net::ip::tcp::resolver resolver(io_);
        beast::get_lowest_layer(stream_).connect(resolver.resolve("localhost", "443"));
        // As the library's sockets: a body of several TLS records must not wait for an ACK.
        beast::get_lowest_layer(stream_).socket().set_option(net::ip::tcp::no_delay(true));
        stream_.handshake(ssl::stream_base::client);
    }

    /// Sends `recorded` with its own header fields and body; returns once the reply was read.
    void round_trip(const local_service::recorded_request& recorded) {
        http::request<http::string_body> request(http::string_to_verb(recorded.method),
                                                 recorded.target, 11);
        for (const auto& [name, value] : recorded.headers) {
            request.insert(name, value);
        }
        request.body() = recorded.body;
        http::write(stream_, request);
        http::response<http::string_body> reply;
        http::read(stream_, buffer_, reply);
        if (reply.result_int() != 200) {
            std::fprintf(stderr, "the bare request failed\n");
            std::abort();
        }
    }

private:
    net::io_context io_;
    ssl::context tls_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
};

/// The arithmetic, then the request the library sent for the same positions, sent again by the
/// bare client: what a batch costs without the library's own work.
void BM_PlacementArithmeticAndBareRequestOf1000(benchmark::State& state) {
    std::optional<local_service::recorded_request> recorded;
    {
        const std::lock_guard<std::mutex> lock(library_update_mutex);
        recorded = library_update;
    }
    if (!recorded) {
        state.SkipWithError("the library's request was not recorded");
        return;
    }
    bare_beast_client client;
    const batch rounds[2] = {placing_everyone(0), placing_everyone(1)};
    manager::individual_placement placement;
    long long round = 0;
    for (auto _ : state) {
        place(placement, rounds[round++ % 2]);
        client.round_trip(*recorded);
    }
}
BENCHMARK(BM_PlacementArithmeticAndBareRequestOf1000)->Apply(repeated);

}  // namespace

int main(int argc, char** argv) {
    parla_bench::ensure_network_namespace(argc, argv);
    const local_service::options settings;
    ::setenv("ZARVO_PARLA_CA_CERT_FILE", local_service::test_ca_file(settings).c_str(), 1);
    local_service::server service(settings);
    service.add_route("POST", kTarget, [](const local_service::recorded_request& request) {
        ++updates_received;
        // Only the library's requests, which carry every participant, are kept for the bare
        // client; its own carry the same bytes.
        const std::lock_guard<std::mutex> lock(library_update_mutex);
        if (!library_update) {
            library_update = request;
        }
        return local_service::reply{200, {}, "{}", {}};
    });
    nuvik::spatial_update_delay_hook::set(std::chrono::milliseconds(0));

    return parla_bench::run_and_compare(
        argc, argv,
        {
            {"BM_SpatialBatchOf1000/repeats:7/real_time_median",
             "BM_PlacementArithmeticAndBareRequestOf1000/repeats:7/real_time_median", 2.0},
        },
        {
            {"BM_SpatialBatchOf1000/repeats:7/real_time_median", "requests_per_batch", 1.0, ""},
        });
}
