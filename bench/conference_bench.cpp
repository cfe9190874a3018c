// A joined conference through the public conference service, on the local service's conference
// mode in a network namespace of the program's own:
//   - join → joined, then leave, against a bare Boost.Beast client that makes the same REST
//     round trips with the same bodies (join, answer, the ICE candidates, leave) and reads the
//     WebSocket pushes the service sends for the join;
//   - participant updates pushed on the WebSocket until the application's handler has seen
//     them, with 10, 100 and 1,000 participants in the conference, against a bare Beast
//     WebSocket read plus a Boost.JSON parse of the same messages;
//   - the CPU an idle joined conference takes over 10 s, with telemetry sampling on.
//
// The engine stand-in's own work is not the library's: it runs without its ICE gathering delay,
// its call log is cleared outside the measured time, and the join's figure leaves out the time
// its calls ran inside the engine (the call log's durations: the start and join of its thread,
// the SDP work). The local service runs in this process: its thread ("local_service") and the
// engine's threads ("hmx_*") are left out of the library's CPU figure.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "local_service/conference_script.hpp"
#include "local_service/messages.hpp"
#include "local_service/server.hpp"
#include "support/bare_service_client.hpp"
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

namespace websocket = boost::beast::websocket;
namespace controls = zarvo::parla::internal::testing;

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

/// How long the engine's calls since the last clearing ran inside the engine.
std::chrono::nanoseconds engine_time() {
    std::chrono::nanoseconds total{0};
    for (const controls::call_record& call : controls::calls()) {
        total += call.duration;
    }
    return total;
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

// The time of each iteration leaves out the engine's own: every call of a join and a leave runs
// on the media thread inside the join's or the leave's chain, one after the other, so the chain
// waits for each of them.
void BM_JoinLeave(benchmark::State& state) {
    library_session library(false);
    using seconds = std::chrono::duration<double>;
    seconds joining{};
    seconds engine{};
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        library.join();
        const auto joined = std::chrono::steady_clock::now();
        library.leave();
        const auto left = std::chrono::steady_clock::now();
        const std::chrono::nanoseconds in_engine = engine_time();
        state.SetIterationTime(seconds(left - started - in_engine).count());
        joining += joined - started;
        engine += in_engine;
        clear_engine_log();
    }
    // Of each iteration, the join's part and the engine's, both in µs and included in the wall
    // time, which the reported time leaves the engine's part out of.
    state.counters["join_us"] =
        benchmark::Counter(joining.count() * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["engine_us"] =
        benchmark::Counter(engine.count() * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JoinLeave)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime();

/// The bodies of the REST calls of one join and leave of the library, as the service received
/// them: the bare client sends the same.
struct join_bodies {
    std::string join;
    std::string answer;
    std::string candidates;
    std::string leave;
};

join_bodies library_join_bodies() {
    the_script->forget_records();
    {
        library_session library(false);
        library.join();
        library.leave();
    }
    join_bodies bodies;
    for (const local_service::scripted_request& each : the_script->calls()) {
        switch (each.call) {
            case local_service::scripted_call::join:
                bodies.join = each.request.body;
                break;
            case local_service::scripted_call::answer:
                bodies.answer = each.request.body;
                break;
            case local_service::scripted_call::candidates:
                bodies.candidates = each.request.body;
                break;
            case local_service::scripted_call::leave:
                bodies.leave = each.request.body;
                break;
            default:
                break;
        }
    }
    the_script->forget_records();
    return bodies;
}

/// A bare Beast client with a session of its own: the shared HTTPS connection for its requests,
/// and its WebSocket.
class bare_conference_client {
public:
    bare_conference_client() {
        client_.identify();
        link_.emplace(client_.open_websocket());
    }

    ~bare_conference_client() {
        boost::beast::error_code ignored;
        link_->close(websocket::close_code::normal, ignored);
        client_.logout();
    }

    bare_conference_client(const bare_conference_client&) = delete;
    bare_conference_client& operator=(const bare_conference_client&) = delete;

    const std::string& token() const { return client_.token(); }

    /// Join, answer, candidates and leave with the library's bodies, reading the `pushes`
    /// messages the service sends after the answer.
    void join_and_leave(const join_bodies& bodies, std::size_t pushes) {
        const std::string base = std::string("/v1/conferences/") + kRoom;
        boost::json::parse(client_.post(base + "/join", bodies.join));
        client_.post(base + "/answer/bench-user", bodies.answer);
        client_.post(base + "/candidates/bench-user", bodies.candidates);
        read(pushes);
        client_.post(base + "/leave", bodies.leave);
    }

    /// Reads `count` WebSocket messages and parses each; how many were JSON objects.
    std::size_t read(std::size_t count) {
        std::size_t objects = 0;
        for (std::size_t i = 0; i < count; ++i) {
            message_.clear();
            link_->read(message_);
            const boost::json::value parsed = boost::json::parse(std::string_view(
                static_cast<const char*>(message_.cdata().data()), message_.size()));
            objects += parsed.is_object() ? 1 : 0;
        }
        return objects;
    }

private:
    parla_bench::bare_service_client client_;
    std::optional<parla_bench::bare_service_client::websocket_link> link_;
    boost::beast::flat_buffer message_;
};

void BM_BareBeastJoinLeave(benchmark::State& state) {
    const join_bodies bodies = library_join_bodies();
    bare_conference_client client;
    // How many messages the service pushes for one join, counted on a first one.
    const std::size_t before = the_script->pushes().size();
    client.join_and_leave(bodies, 0);
    the_script->wait_for_pushes(before + 1, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t pushes = the_script->pushes().size() - before;
    client.read(pushes);
    for (auto _ : state) {
        client.join_and_leave(bodies, pushes);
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
        {"BM_JoinLeave/repeats:5/manual_time_median", "BM_BareBeastJoinLeave" + median, 1.3},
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
