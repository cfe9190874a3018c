// The resident memory a host pays for the library object with an open session, and with a
// joined conference as well, against a host that only loaded the library: two runs of the same
// small host program (memory_probe.cpp) per figure, each a fresh process, against the local
// service in its conference mode in this program's network namespace.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "local_service/conference_script.hpp"
#include "local_service/server.hpp"
#include "support/local_service_client.hpp"
#include "support/network_namespace.hpp"
#include "support/ratio_report.hpp"

namespace {

/// The KiB the probe prints in `mode`; ends the program when it cannot run.
long probe_kib(const char* mode) {
    const std::string command = std::string("'") + PARLA_MEMORY_PROBE + "' " + mode;
    FILE* output = ::popen(command.c_str(), "r");
    long kib = -1;
    if (output == nullptr || std::fscanf(output, "%ld", &kib) != 1 || ::pclose(output) != 0 ||
        kib <= 0) {
        std::fprintf(stderr, "the memory probe failed in mode %s\n", mode);
        std::abort();
    }
    return kib;
}

/// One figure: a probe run in `mode` against one that only loaded the library; `counter` names
/// the mode's own MiB, shown beside both.
struct memory_figure {
    const char* name;
    const char* mode;
    const char* counter;
};

constexpr memory_figure figures[] = {
    {"BM_ResidentMemoryWithOpenSession", "session", "with_session_mib"},
    {"BM_ResidentMemoryWithJoinedConference", "conference", "joined_mib"},
};

void measure_resident_memory(benchmark::State& state, const memory_figure& figure) {
    long loaded = 0;
    long measured = 0;
    for (auto _ : state) {
        loaded = probe_kib("loaded");
        measured = probe_kib(figure.mode);
    }
    state.counters["loaded_mib"] = static_cast<double>(loaded) / 1024.0;
    state.counters[figure.counter] = static_cast<double>(measured) / 1024.0;
    state.counters["extra_mib"] = static_cast<double>(measured - loaded) / 1024.0;
}

void register_figures() {
    for (const memory_figure& figure : figures) {
        benchmark::RegisterBenchmark(figure.name, measure_resident_memory, figure)
            ->Iterations(1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    parla_bench::ensure_network_namespace(argc, argv);
    const local_service::options settings;
    parla_bench::point_library_at(settings);
    local_service::server service(settings);
    // Its session routes answer the session's figure too.
    local_service::conference_script script(service);
    register_figures();

    return parla_bench::run_and_compare(
        argc, argv, {},
        {
            {"BM_ResidentMemoryWithOpenSession/iterations:1/repeats:5/real_time_median",
             "extra_mib", 8.0, "MiB"},
            {"BM_ResidentMemoryWithJoinedConference/iterations:1/repeats:5/real_time_median",
             "extra_mib", 8.0, "MiB"},
        });
}
