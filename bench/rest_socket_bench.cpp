// REST calls through the library's REST socket against the same calls through a bare Boost.Beast
// HTTPS client, both against the local service on the loopback, measured in one run.
//
// The local service listens on port 443, so the program runs itself inside a user and network
// namespace of its own (`unshare -rn`, loopback brought up) unless it already is in one.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/request_filter.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/components/io/socket_pool.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "local_service/server.hpp"
#include "support/network_namespace.hpp"
#include "support/queue_calls.hpp"
#include "support/ratio_report.hpp"

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;

// Every run_chains or run_requests call in the timed loops is a multiple of this, so one iteration
// is 200 requests in the sequential pair and 9 * 200 = 1,800 in the concurrent pair.
constexpr int kCalls = 200;      // N: sequential calls per iteration
constexpr int kCallers = 9;      // concurrent callers, one more than the pool's sockets
constexpr int kConnections = 8;  // the bare client's connections in the concurrent case
const char* const kTarget = "/v1/ping";
const char* const kAuthorization = "Bearer bench-access-token";
const char* const kUserToken = "bench-user-token";
const char* const kUserAgent = "cppsdk/2.2.0/MacOS";

// The local service's one thread and the shared machine make single runs noisy: compare the
// medians of several.
void repeated(benchmark::internal::Benchmark* benchmark) {
    // Real time is what counts here: the benchmark's own thread sleeps in countdown::wait while
    // other threads do the calls, so its CPU time would leave most of the work out.
    benchmark->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
}

/// Waits, without spinning, until `count` calls of `done` have been made.
class countdown {
public:
    // `count` must be at least 1: with 0 no call of done() sees the value 1, and wait() would
    // block for good.
    explicit countdown(int count) : remaining_(count) {}
    void done() {
        // fetch_sub returns the value before the subtraction, so with a count of 3 the calls see
        // 3, 2 and 1, and the third alone sets the promise. A second set_value would throw.
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            finished_.set_value();
        }
    }
    // Good for one call per object, since a promise gives out its future once; run_chains and
    // run_requests therefore make a new countdown each time.
    void wait() { finished_.get_future().wait(); }

private:
    std::atomic<int> remaining_;
    std::promise<void> finished_;
};

/// The REST socket with its pool on the SDK queue; made and destroyed on the queue's thread.
class library_client {
public:
    library_client() : queue_(nuvik::task_queue::create("nuviksdk")) {
        run([this] {
            socket_ = std::make_unique<nuvik::rest_api_socket>(
                std::make_unique<nuvik::socket_pool>(*queue_, nuvik::url("https://localhost")),
                filter_);
        });
    }

    // Shutdown is asynchronous, so the destructor waits for it before the socket is destroyed.
    // Success and failure both set the promise; otherwise a failed shutdown would leave the wait
    // below hanging.
    ~library_client() {
        std::promise<void> closed;
        queue_->post([&] {
            socket_->shutdown()
                .then([&] { closed.set_value(); })
                .on_error([&](std::exception_ptr&&) { closed.set_value(); });
        });
        closed.get_future().wait();
        run([this] { socket_.reset(); });
    }

    /// `callers` chains of `calls` requests each, every request sent when the chain's previous
    /// reply arrived; returns when all have ended.
    void run_chains(int callers, int calls) {
        // The posted task and the chains hold references to this local and to the parameters. They
        // stay valid because this frame does not return before finished.wait() does.
        countdown finished(callers);
        queue_->post([&] {
            for (int i = 0; i < callers; ++i) {
                chain(calls, finished);
            }
        });
        finished.wait();
    }

private:
    template <class F>
    void run(F f) {
        parla_bench::run_on(*queue_, std::move(f));
    }

    // Sends one request and, from its reply, calls itself for the rest: chain(3) sends, then
    // chain(2), then chain(1), whose reply calls done(). `remaining` must be at least 1, as
    // chain(0) would still send a request. It is captured by value because this frame is gone when
    // the reply arrives.
    void chain(int remaining, countdown& finished) {
        nuvik::request r(kTarget, nuvik::request::req_method::GET);
        r.add_header("Authorization", kAuthorization);
        r.add_header("X-Token", kUserToken);
        socket_->make_request(std::move(r))
            .then([this, remaining, &finished](nuvik::response&& reply) {
                if (reply.status != 200) {
                    std::fprintf(stderr, "unexpected status %d\n", reply.status);
                    std::abort();
                }
                if (remaining > 1) {
                    chain(remaining - 1, finished);
                } else {
                    finished.done();
                }
            })
            .on_error([](std::exception_ptr&&) {
                // A chain that stopped here without done() would leave run_chains waiting forever,
                // so a failed call ends the program.
                std::fprintf(stderr, "a REST call failed\n");
                std::abort();
            });
    }

    // Declared first so that it exists before the socket and pool that are given *queue_, and is
    // destroyed after them.
    std::unique_ptr<nuvik::task_queue> queue_;
    nuvik::request_filter filter_;
    std::unique_ptr<nuvik::rest_api_socket> socket_;
};

/// A bare Beast HTTPS client: kept-alive connections on one I/O thread, the same request head.
class bare_beast_client {
public:
    // Connects and handshakes with blocking calls on the caller's thread, so every connection is
    // ready before timing starts and this client needs no warm-up call.
    explicit bare_beast_client(int connections)
        : tls_(ssl::context::tls_client), work_(net::make_work_guard(io_)) {
        // TLS 1.2, as the library speaks it.
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        tls_.load_verify_file(local_service::test_ca_file());
        tls_.set_verify_mode(ssl::verify_peer);
        net::ip::tcp::resolver resolver(io_);
        const auto endpoints = resolver.resolve("localhost", "443");
        for (int i = 0; i < connections; ++i) {
            // An OpenSSL stream takes over the context's settings when it is created, so the
            // versions and the verify mode are set on tls_ before this loop.
            auto next = std::make_unique<connection>(io_, tls_);
            SSL_set_tlsext_host_name(next->stream.native_handle(), "localhost");
            // verify_peer alone checks the certificate chain; this callback also checks that the
            // certificate is for the host. The call above only tells the server which name is
            // wanted.
            next->stream.set_verify_callback(ssl::host_name_verification("localhost"));
            beast::get_lowest_layer(next->stream).connect(endpoints);
            next->stream.handshake(ssl::stream_base::client);
            connections_.push_back(std::move(next));
        }
        // Started last, so the setup above never shares a stream with this thread. The work guard
        // keeps run() from returning while no request is pending, as between iterations.
        thread_ = std::thread([this] { io_.run(); });
    }

    ~bare_beast_client() {
        // The streams belong to the I/O thread once it runs, so they are closed there. Dropping
        // the work guard then lets run() return; without that the join would never end.
        net::post(io_, [this] {
            for (auto& each : connections_) {
                beast::get_lowest_layer(each->stream).close();
            }
            work_.reset();
        });
        thread_.join();
    }

    /// `total` requests spread over the connections, each connection sending its next request
    /// when its previous reply arrived; returns when all have ended.
    void run_requests(int total) {
        // Counts connections, not requests: each connection calls done() once, when it finds no
        // request left to take.
        countdown finished(static_cast<int>(connections_.size()));
        std::atomic<int> remaining{total};
        net::post(io_, [&] {
            for (auto& each : connections_) {
                send_next(*each, remaining, finished);
            }
        });
        finished.wait();
    }

private:
    // Everything an asynchronous operation uses must outlive it, so it is kept here and not in
    // send_next's frame. The unique_ptr in connections_ keeps the address stable for the handlers'
    // references. The buffer lasts from reply to reply because a read may leave bytes in it.
    struct connection {
        connection(net::io_context& io, ssl::context& tls) : stream(io, tls) {}
        beast::ssl_stream<beast::tcp_stream> stream;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        std::optional<http::response<http::string_body>> reply;
    };

    void send_next(connection& c, std::atomic<int>& remaining, countdown& finished) {
        // Takes one request from the shared total. With a total of 1 and two connections, the
        // first sees 1 and sends, the second sees 0 and is done, and the first sees -1 after its
        // reply and is done too. Relaxed order is enough, as these calls all run on the one I/O
        // thread.
        if (remaining.fetch_sub(1, std::memory_order_relaxed) <= 0) {
            finished.done();
            return;
        }
        c.request = http::request<http::string_body>(http::verb::get, kTarget, 11);
        c.request.set("Authorization", kAuthorization);
        c.request.set("X-Token", kUserToken);
        // chain() sets only the two headers above itself; a bare Beast request has no Host or
        // User-Agent unless they are set here.
        c.request.set(http::field::host, "localhost");
        c.request.set(http::field::user_agent, kUserAgent);
        http::async_write(c.stream, c.request, [&](beast::error_code error, std::size_t) {
            if (error) {
                std::fprintf(stderr, "write failed: %s\n", error.message().c_str());
                std::abort();
            }
            // Each read gets a fresh message, so no fields or body of the previous reply remain in
            // it.
            c.reply.emplace();
            http::async_read(
                c.stream, c.buffer, *c.reply, [&](beast::error_code read_error, std::size_t) {
                    if (read_error || c.reply->result_int() != 200) {
                        std::fprintf(stderr, "read failed: %s\n", read_error.message().c_str());
                        std::abort();
                    }
                    // Runs from a completion handler, after the earlier send_next has returned, so
                    // a long run of requests does not deepen the stack.
                    send_next(c, remaining, finished);
                });
        });
    }

    // Declared before the streams, like tls_, because they are built on both and must be destroyed
    // first.
    net::io_context io_;
    ssl::context tls_;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
    std::vector<std::unique_ptr<connection>> connections_;
    std::thread thread_;
};

void BM_RestApiSocketSequentialCalls(benchmark::State& state) {
    library_client client;
    client.run_chains(1, 1);  // the connection
    for (auto _ : state) {
        client.run_chains(1, kCalls);
    }
    // The rate is this value times the iterations, divided by the measured time: 10 iterations in
    // 2 seconds would give 200 * 10 / 2 = 1,000.
    state.counters["requests_per_second"] =
        benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RestApiSocketSequentialCalls)->Apply(repeated);

void BM_BareBeastSequentialCalls(benchmark::State& state) {
    bare_beast_client client(1);
    for (auto _ : state) {
        client.run_requests(kCalls);
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BareBeastSequentialCalls)->Apply(repeated);

void BM_RestApiSocketConcurrentCalls(benchmark::State& state) {
    library_client client;
    client.run_chains(kConnections, 1);  // the pool's eight connections
    for (auto _ : state) {
        client.run_chains(kCallers, kCalls);
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(kCallers * kCalls, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RestApiSocketConcurrentCalls)->Apply(repeated);

void BM_BareBeastConcurrentCalls(benchmark::State& state) {
    bare_beast_client client(kConnections);
    for (auto _ : state) {
        // The same 1,800 requests as the nine chains, but drawn from one total by eight
        // connections: about 225 each if they are served evenly, with no ninth caller waiting.
        client.run_requests(kCallers * kCalls);
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(kCallers * kCalls, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BareBeastConcurrentCalls)->Apply(repeated);

}  // namespace

int main(int argc, char** argv) {
    parla_bench::ensure_network_namespace(argc, argv);
    const local_service::options settings;
    ::setenv("ZARVO_PARLA_CA_CERT_FILE", local_service::test_ca_file(settings).c_str(), 1);
    local_service::server service(settings);
    // Added before the benchmarks run, since both clients abort on a status other than 200.
    service.add_route("GET", kTarget, local_service::reply{200, {}, R"({"pong":true})", {}});

    // The names must match what the benchmark library builds from the function name, the
    // repetitions and real time set in repeated(), and the aggregate; a change there has to be
    // made here too.
    return parla_bench::run_and_compare(
        argc, argv,
        {
            {"BM_RestApiSocketSequentialCalls/repeats:7/real_time_median",
             "BM_BareBeastSequentialCalls/repeats:7/real_time_median", 1.2},
            {"BM_RestApiSocketConcurrentCalls/repeats:7/real_time_median",
             "BM_BareBeastConcurrentCalls/repeats:7/real_time_median", 1.2},
        });
}
