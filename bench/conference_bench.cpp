// A joined conference through the public conference service, on the local service's conference
// mode in a network namespace of the program's own:
//   - join → joined, then leave, against a bare Boost.Beast client that makes the same REST
//     round trips (join, answer, leave) and reads the WebSocket pushes the service sends for the
//     join;
//   - participant updates pushed on the WebSocket until the application's handler has seen
//     them, with 10, 100 and 1,000 participants in the conference, against a bare Beast
//     WebSocket read plus a Boost.JSON parse of the same messages;
//   - the CPU an idle joined conference takes over 10 s, with telemetry sampling on.
//
// The engine stand-in's own work is kept small (no ICE gathering delay) and its call log is
// cleared outside the measured time; what is left of it stays in the library's figures. The
// local service runs in this process: its thread ("local_service") and the engine's threads
// ("hmx_*") are left out of the library's CPU figure.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <unistd.h>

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

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "local_service/conference_script.hpp"
#include "local_service/messages.hpp"
#include "local_service/server.hpp"
#include "support/local_service_client.hpp"
#include "support/network_namespace.hpp"
#include "support/public_calls.hpp"
#include "support/ratio_report.hpp"
#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/event_handler_connection.hpp"
#include "zarvo/parla/sdk.hpp"
#include "zarvo/parla/services/conference.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace controls = zarvo::parla::internal::testing;
using tcp = boost::asio::ip::tcp;

const char* const kIdentifyBody =
    R"({"externalId":"","name":"Alice","avatarUrl":"","deviceType":"MACOS",)"
    R"("deviceIdentifier":"0000-0000","sdkVersion":"2.2.0"})";
const char* const kRoom = "bench-room";
constexpr std::size_t kUpdatesPerIteration = 100;

/// The run's one scripted service; main makes it before the benchmarks run.
local_service::conference_script* the_script = nullptr;

/// The engine stand-in without its ICE gathering delay. Its reset brings the delay back, so this
/// follows every reset.
void configure_engine() {
    controls::settings engine;
    engine.ice_gathering_delay = std::chrono::milliseconds(0);
    controls::configure(engine);
}

/// Clears the engine's call log, so that it does not grow with the run.
void clear_engine_log() {
    controls::reset();
    configure_engine();
}

void repeated(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
}

local_service::reply telemetry(bool on) {
    local_service::telemetry_settings settings;
    settings.device = on;
    settings.hmx = on;
    settings.webrtc = on;
    return local_service::json_reply(local_service::telemetry_configuration(settings));
}

/// Waits for `result`'s value; a failure ends the program, as a benchmark cannot go on.
template <class T>
T await_value_or_abort(zarvo::parla::service_result<T>&& result, const char* what) {
    auto ended = std::make_shared<std::promise<T>>();
    auto value = ended->get_future();
    std::move(result)
        .then([ended](T&& made) { ended->set_value(std::move(made)); })
        .on_error([what](std::exception_ptr&&) {
            std::fprintf(stderr, "%s failed\n", what);
            std::abort();
        });
    return value.get();
}

/// The library object with its session open, every kind of telemetry on or off.
class library_session {
public:
    explicit library_session(bool telemetry_on) {
        the_script->replace(local_service::scripted_call::telemetry_configuration,
                            telemetry(telemetry_on), 1);
        library_ = zarvo::parla::sdk::create(parla_bench::access_token(),
                                             [](std::unique_ptr<zarvo::parla::refresh_token>) {});
        parla_bench::await_or_abort(
            library_->session().open(
                zarvo::parla::services::session::user_info{"Alice", "", "", {}}),
            "opening the session");
    }

    ~library_session() {
        connections_.clear();
        parla_bench::await_or_abort(library_->session().close(), "closing the session");
        library_.reset();
        clear_engine_log();
    }

    library_session(const library_session&) = delete;
    library_session& operator=(const library_session&) = delete;

    void join() {
        zarvo::parla::conference_info room;
        room.id = kRoom;
        zarvo::parla::services::conference::join_options options;
        options.constraints.audio = true;
        await_value_or_abort(library_->conference().join(room, options), "joining");
    }

    void leave() { parla_bench::await_or_abort(library_->conference().leave(), "leaving"); }

    template <class E>
    void add_handler(zarvo::parla::event_handler<E> handler) {
        connections_.push_back(await_value_or_abort(
            library_->conference().add_event_handler(std::move(handler)), "adding a handler"));
    }

private:
    std::unique_ptr<zarvo::parla::sdk> library_;
    std::vector<std::unique_ptr<zarvo::parla::event_handler_connection>> connections_;
};

void BM_JoinLeave(benchmark::State& state) {
    library_session library(false);
    std::chrono::steady_clock::duration joining{};
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        library.join();
        joining += std::chrono::steady_clock::now() - started;
        library.leave();
        state.PauseTiming();
        clear_engine_log();
        state.ResumeTiming();
    }
    // Of each iteration, the join's part.
    state.counters["join_us"] =
        benchmark::Counter(std::chrono::duration<double, std::micro>(joining).count(),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JoinLeave)->Apply(repeated);

/// A bare Beast client with a session of its own: one HTTPS connection for its POSTs, and its
/// WebSocket; synchronous on the benchmark's thread.
class bare_conference_client {
public:
    bare_conference_client() : tls_(ssl::context::tls_client), rest_(io_, tls_), link_(io_, tls_) {
        // TLS 1.2, as the library speaks it.
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        tls_.load_verify_file(local_service::test_ca_file());
        tls_.set_verify_mode(ssl::verify_peer);
        connect(rest_);
        const boost::json::value identity =
            boost::json::parse(post("/v2/users/identify", kIdentifyBody));
        token_ = std::string(identity.at("jwt_user_token").as_string());
        connect(link_.next_layer());
        link_.handshake("localhost", "/v2/session?Token=" + token_);
    }

    ~bare_conference_client() {
        beast::error_code ignored;
        link_.close(websocket::close_code::normal, ignored);
        post("/v1/users/logout", "");
    }

    bare_conference_client(const bare_conference_client&) = delete;
    bare_conference_client& operator=(const bare_conference_client&) = delete;

    const std::string& token() const { return token_; }

    /// Join, answer and leave, reading the `pushes` messages the service sends after the answer.
    void join_and_leave(std::size_t pushes) {
        const std::string base = std::string("/v1/conferences/") + kRoom;
        boost::json::parse(post(base + "/join", "{}"));
        post(base + "/answer/bench-user", R"({"description":{"type":"answer","sdp":"v=0"}})");
        read(pushes);
        post(base + "/leave", "{}");
    }

    /// Reads `count` WebSocket messages and parses each; how many were JSON objects.
    std::size_t read(std::size_t count) {
        std::size_t objects = 0;
        for (std::size_t i = 0; i < count; ++i) {
            message_.clear();
            link_.read(message_);
            const boost::json::value parsed = boost::json::parse(std::string_view(
                static_cast<const char*>(message_.cdata().data()), message_.size()));
            objects += parsed.is_object() ? 1 : 0;
        }
        return objects;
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

    std::string post(const std::string& target, const std::string& body) {
        http::request<http::string_body> request(http::verb::post, target, 11);
        request.set(http::field::host, "localhost");
        request.set(http::field::user_agent, "cppsdk/2.2.0/MacOS");
        request.set(http::field::authorization, "Bearer " + parla_bench::access_token());
        if (!token_.empty()) {
            request.set("X-Token", token_);
        }
        request.set(http::field::content_type, "application/json");
        request.body() = body;
        request.prepare_payload();
        http::write(rest_, request);
        http::response<http::string_body> reply;
        http::read(rest_, buffer_, reply);
        if (reply.result_int() != 200) {
            std::fprintf(stderr, "%s answered %u\n", target.c_str(), reply.result_int());
            std::abort();
        }
        return std::move(reply.body());
    }

    net::io_context io_;
    ssl::context tls_;
    tcp::resolver resolver_{io_};
    beast::ssl_stream<beast::tcp_stream> rest_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> link_;
    beast::flat_buffer buffer_;
    beast::flat_buffer message_;
    std::string token_;
};

void BM_BareBeastJoinLeave(benchmark::State& state) {
    bare_conference_client client;
    // How many messages the service pushes for one join, counted on a first one.
    const std::size_t before = the_script->pushes().size();
    client.join_and_leave(0);
    the_script->wait_for_pushes(before + 1, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t pushes = the_script->pushes().size() - before;
    client.read(pushes);
    for (auto _ : state) {
        client.join_and_leave(pushes);
    }
    state.counters["pushes_per_join"] = static_cast<double>(pushes);
}
BENCHMARK(BM_BareBeastJoinLeave)->Apply(repeated);

/// Counts the updates the application's handler saw.
class update_counter {
public:
    void add() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
    }
    std::size_t count() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

std::string participant_id(std::size_t i) {
    return "participant-" + std::to_string(i);
}

/// Two rounds of `kUpdatesPerIteration` updates spread over `participants` participants, each
/// round renaming them, so that every message is a change.
std::vector<std::vector<boost::json::object>> update_rounds(std::size_t participants) {
    std::vector<std::vector<boost::json::object>> rounds(2);
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        for (std::size_t i = 0; i < kUpdatesPerIteration; ++i) {
            const std::size_t who = (i * participants) / kUpdatesPerIteration;
            const local_service::service_participant participant{
                participant_id(who), "ON_AIR", "USER",
                "Participant " + std::to_string(who) + (round == 0 ? " A" : " B")};
            rounds[round].push_back(local_service::participant_updated(kRoom, participant));
        }
    }
    return rounds;
}

/// Adds `participants` participants to the conference, on `token`'s session (every session when
/// empty).
void add_participants(std::size_t participants, const std::string& token) {
    for (std::size_t i = 0; i < participants; ++i) {
        const local_service::service_participant participant{participant_id(i), "ON_AIR", "USER",
                                                             "Participant " + std::to_string(i)};
        the_script->push(kRoom, local_service::participant_added(kRoom, participant, kRoom), token);
    }
}

void BM_ParticipantUpdates(benchmark::State& state) {
    const auto participants = static_cast<std::size_t>(state.range(0));
    library_session library(false);
    const auto seen = std::make_shared<update_counter>();
    library.add_handler<zarvo::parla::participant_updated>(
        [seen](const zarvo::parla::participant_updated&) { seen->add(); });
    library.join();
    add_participants(participants, "");
    const auto rounds = update_rounds(participants);
    // A WebSocket's pushes arrive in order: once this update is seen, the additions were.
    const std::size_t settled = seen->count();
    the_script->push(kRoom, rounds[1].back());
    if (!seen->wait_for(settled + 1, std::chrono::seconds(5))) {
        state.SkipWithError("participant updates do not reach the application's handler");
        library.leave();
        return;
    }
    // The join's own pushes, the scripted participant's update among them, are in by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::size_t round = 0;
    for (auto _ : state) {
        const std::size_t expected = seen->count() + kUpdatesPerIteration;
        for (const auto& update : rounds[round]) {
            the_script->push(kRoom, update);
        }
        if (!seen->wait_for(expected, std::chrono::seconds(30))) {
            state.SkipWithError("an update did not reach the handler");
            break;
        }
        round = 1 - round;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kUpdatesPerIteration));
    library.leave();
}
BENCHMARK(BM_ParticipantUpdates)->Arg(10)->Arg(100)->Arg(1000)->Apply(repeated);

void BM_BareBeastParticipantUpdates(benchmark::State& state) {
    const auto participants = static_cast<std::size_t>(state.range(0));
    bare_conference_client client;
    add_participants(participants, client.token());
    client.read(participants);
    const auto rounds = update_rounds(participants);
    std::size_t round = 0;
    for (auto _ : state) {
        for (const auto& update : rounds[round]) {
            the_script->push(kRoom, update, client.token());
        }
        if (client.read(kUpdatesPerIteration) != kUpdatesPerIteration) {
            state.SkipWithError("a message was not a JSON object");
            break;
        }
        round = 1 - round;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kUpdatesPerIteration));
}
BENCHMARK(BM_BareBeastParticipantUpdates)->Arg(10)->Arg(100)->Arg(1000)->Apply(repeated);

/// CPU time of this process, in µs: all its threads, and the library's alone.
struct cpu_times {
    double process_us = 0;
    double library_us = 0;
};

/// The time a thread has run, in µs, from its "schedstat" (nanoseconds on the CPU first): finer
/// than the 10 ms ticks of its "stat".
double thread_cpu_us(const std::string& tid) {
    std::ifstream schedstat("/proc/self/task/" + tid + "/schedstat");
    unsigned long long ran_ns = 0;
    schedstat >> ran_ns;
    return static_cast<double>(ran_ns) / 1000.0;
}

cpu_times cpu_now() {
    cpu_times times;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    times.process_us = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    const std::string main_thread = std::to_string(::getpid());
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return times;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == main_thread) {
            continue;
        }
        std::string name;
        std::ifstream comm("/proc/self/task/" + tid + "/comm");
        std::getline(comm, name);
        if (name == "local_service" || name.rfind("hmx_", 0) == 0) {
            continue;
        }
        times.library_us += thread_cpu_us(tid);
    }
    ::closedir(tasks);
    return times;
}

std::size_t statistics_posts() {
    std::size_t count = 0;
    for (const auto& each : the_script->calls()) {
        count += each.call == local_service::scripted_call::webrtc_statistics ? 1 : 0;
    }
    return count;
}

// One iteration: 10 s of a joined conference left alone, every kind of telemetry on (sampling
// every second). Threads that start or end within the 10 s are not counted.
void BM_IdleJoinedConferenceCpu(benchmark::State& state) {
    library_session library(true);
    library.join();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the join's own work settles
    double library_percent = 0;
    double process_percent = 0;
    std::size_t posts = 0;
    for (auto _ : state) {
        const std::size_t posts_before = statistics_posts();
        const cpu_times before = cpu_now();
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const cpu_times after = cpu_now();
        const double wall_us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                .count();
        library_percent = 100.0 * (after.library_us - before.library_us) / wall_us;
        process_percent = 100.0 * (after.process_us - before.process_us) / wall_us;
        posts = statistics_posts() - posts_before;
    }
    state.counters["library_cpu_percent"] = library_percent;
    state.counters["process_cpu_percent"] = process_percent;
    state.counters["statistics_posts"] = static_cast<double>(posts);
    library.leave();
}
BENCHMARK(BM_IdleJoinedConferenceCpu)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    parla_bench::ensure_network_namespace(argc, argv);
    const local_service::options settings;
    parla_bench::point_library_at(settings);
    local_service::server service(settings);
    local_service::conference_script script(service);
    the_script = &script;
    configure_engine();

    const std::string median = "/repeats:5/real_time_median";
    const std::string updates = "BM_ParticipantUpdates/";
    std::vector<parla_bench::Comparison> comparisons = {
        {"BM_JoinLeave" + median, "BM_BareBeastJoinLeave" + median, 1.3},
    };
    for (const char* participants : {"10", "100", "1000"}) {
        comparisons.push_back(
            {updates + participants + median,
             "BM_BareBeastParticipantUpdates/" + std::string(participants) + median, 1.5});
    }
    // Flat: the cost per push with 1,000 participants against the cost with 10.
    comparisons.push_back({updates + "1000" + median, updates + "10" + median, 1.2});
    return parla_bench::run_and_compare(
        argc, argv, comparisons,
        {
            {"BM_IdleJoinedConferenceCpu/iterations:1/repeats:5/real_time_median",
             "library_cpu_percent", 0.1, "% of one core"},
        });
}
