// Opening and closing the session through the public session service, against a bare
// Boost.Beast client that sends what the session sends for it: the identify POST and the
// WebSocket upgrade, then the WebSocket's close and the logout POST. Both run against the local
// service in its session mode, in a network namespace of the program's own; both keep one HTTPS
// connection alive for the requests, and open a new WebSocket connection each time, resolving the
// host name for it.
//
// Every session also fetches its telemetry configuration: the request leaves while the session
// is being built, before the open resolves, and the close waits for its reply. The application
// cannot turn it off, so the baseline that is compared sends the same GET after the upgrade
// (argument 1); the one without it (0) is printed beside it, and so is one (2) that, like the
// library, makes a TLS context and reads the trust store for every WebSocket connection.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "local_service/server.hpp"
#include "local_service/session_routes.hpp"
#include "support/bare_service_client.hpp"
#include "support/local_service_client.hpp"
#include "support/network_namespace.hpp"
#include "support/public_calls.hpp"
#include "support/ratio_report.hpp"
#include "zarvo/parla/sdk.hpp"

namespace {

void repeated(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
}

void BM_SessionOpenClose(benchmark::State& state) {
    std::unique_ptr<zarvo::parla::sdk> library = zarvo::parla::sdk::create(
        parla_bench::access_token(), [](std::unique_ptr<zarvo::parla::refresh_token>) {});
    const zarvo::parla::services::session::user_info alice{"Alice", "", "", std::nullopt};
    for (auto _ : state) {
        parla_bench::await_or_abort(
            library->session().open(zarvo::parla::services::session::user_info(alice)),
            "opening the session");
        parla_bench::await_or_abort(library->session().close(), "closing the session");
    }
}
BENCHMARK(BM_SessionOpenClose)->Apply(repeated);

void BM_BareBeastSessionOpenClose(benchmark::State& state) {
    const bool with_configuration = state.range(0) != 0;
    const bool own_context = state.range(0) == 2;
    parla_bench::bare_service_client client;
    for (auto _ : state) {
        client.identify();
        parla_bench::bare_service_client::websocket_link link = client.open_websocket(own_context);
        if (with_configuration) {
            client.request(boost::beast::http::verb::get, "/v1/telemetry/metrics/configuration",
                           "");
        }
        link.close(boost::beast::websocket::close_code::normal);
        client.logout();
    }
}
// 1: with the telemetry configuration's GET; 2: also with a TLS context per WebSocket.
BENCHMARK(BM_BareBeastSessionOpenClose)->Arg(1)->Arg(0)->Arg(2)->Apply(repeated);

}  // namespace

int main(int argc, char** argv) {
    parla_bench::ensure_network_namespace(argc, argv);
    const local_service::options settings;
    parla_bench::point_library_at(settings);
    local_service::server service(settings);
    local_service::add_session_routes(service);

    return parla_bench::run_and_compare(
        argc, argv,
        {
            {"BM_SessionOpenClose/repeats:7/real_time_median",
             "BM_BareBeastSessionOpenClose/1/repeats:7/real_time_median", 1.2},
            {"BM_SessionOpenClose/repeats:7/real_time_median",
             "BM_BareBeastSessionOpenClose/0/repeats:7/real_time_median", 1.2},
            {"BM_SessionOpenClose/repeats:7/real_time_median",
             "BM_BareBeastSessionOpenClose/2/repeats:7/real_time_median", 1.2},
        });
}
