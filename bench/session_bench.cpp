// Opening and closing the session through the public session service, against a bare
// Boost.Beast client that sends what the session sends for it: the identify POST and the
// WebSocket upgrade, then the WebSocket's close and the logout POST. Both run against the local
// service in its session mode, in a network namespace of the program's own; both keep one HTTPS
// connection alive for the POSTs, and open a new WebSocket connection each time, resolving the
// host name for it.
//
// The library's session also fetches its telemetry configuration once it is open, which the
// bare client leaves out: that request belongs to the library's figure.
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
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "local_service/server.hpp"
#include "local_service/session_routes.hpp"
#include "support/local_service_client.hpp"
#include "support/network_namespace.hpp"
#include "support/public_calls.hpp"
#include "support/ratio_report.hpp"
#include "zarvo/parla/sdk.hpp"

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// The identify body the library sends for the user below.
const char* const kIdentifyBody =
    R"({"externalId":"","name":"Alice","avatarUrl":"","deviceType":"MACOS",)"
    R"("deviceIdentifier":"0000-0000","sdkVersion":"2.2.0"})";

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

/// A bare Beast client, synchronous on the benchmark's thread.
class bare_session_client {
public:
    bare_session_client() : tls_(ssl::context::tls_client), rest_(io_, tls_) {
        // TLS 1.2, as the library speaks it.
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        tls_.load_verify_file(local_service::test_ca_file());
        tls_.set_verify_mode(ssl::verify_peer);
        connect(rest_);
    }

    void open_and_close() {
        const std::string reply = post("/v2/users/identify", kIdentifyBody);
        const std::string token(boost::json::parse(reply).at("jwt_user_token").as_string());

        websocket::stream<beast::ssl_stream<beast::tcp_stream>> link(io_, tls_);
        connect(link.next_layer());
        link.handshake("localhost", "/v2/session?Token=" + token);
        link.close(websocket::close_code::normal);

        post("/v1/users/logout", "");
    }

private:
    /// Resolves the host for every connection, as the library does.
    void connect(beast::ssl_stream<beast::tcp_stream>& stream) {
        SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
        stream.set_verify_callback(ssl::host_name_verification("localhost"));
        beast::get_lowest_layer(stream).connect(resolver_.resolve("localhost", "443"));
        beast::get_lowest_layer(stream).socket().set_option(tcp::no_delay(true));
        stream.handshake(ssl::stream_base::client);
    }

    std::string post(const char* target, const std::string& body) {
        http::request<http::string_body> request(http::verb::post, target, 11);
        request.set(http::field::host, "localhost");
        request.set(http::field::user_agent, "cppsdk/2.2.0/MacOS");
        request.set(http::field::authorization, "Bearer " + parla_bench::access_token());
        request.set(http::field::content_type, "application/json");
        request.body() = body;
        request.prepare_payload();
        http::write(rest_, request);
        http::response<http::string_body> reply;
        http::read(rest_, buffer_, reply);
        if (reply.result_int() != 200) {
            std::fprintf(stderr, "%s answered %u\n", target, reply.result_int());
            std::abort();
        }
        return std::move(reply.body());
    }

    net::io_context io_;
    ssl::context tls_;
    tcp::resolver resolver_{io_};
    beast::ssl_stream<beast::tcp_stream> rest_;
    beast::flat_buffer buffer_;
};

void BM_BareBeastSessionOpenClose(benchmark::State& state) {
    bare_session_client client;
    for (auto _ : state) {
        client.open_and_close();
    }
}
BENCHMARK(BM_BareBeastSessionOpenClose)->Apply(repeated);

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
             "BM_BareBeastSessionOpenClose/repeats:7/real_time_median", 1.2},
        });
}
