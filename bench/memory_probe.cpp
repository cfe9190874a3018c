// A host application reduced to what the memory figure needs, linked against the shared library
// like any host: "loaded" prints its resident memory as it starts; "session" first creates the
// library object and opens a session on the service that ZARVO_PARLA_SERVICE_HOST names;
// "conference" then also joins a conference there (the service in its conference mode). The
// figure is printed in KiB on standard output, before the conference is left and the session
// closed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/public_calls.hpp"
#include "zarvo/parla/conference_info.hpp"
#include "zarvo/parla/sdk.hpp"
#include "zarvo/parla/services/conference.hpp"

namespace {

/// VmRSS of this process, in KiB; -1 when it cannot be read.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s loaded|session|conference\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "loaded") == 0) {
        std::printf("%ld\n", resident_kib());
        return 0;
    }
    const bool joins = std::strcmp(argv[1], "conference") == 0;
    if (!joins && std::strcmp(argv[1], "session") != 0) {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    std::unique_ptr<zarvo::parla::sdk> library = zarvo::parla::sdk::create(
        parla_bench::access_token(), [](std::unique_ptr<zarvo::parla::refresh_token>) {});
    parla_bench::await_or_abort(
        library->session().open(zarvo::parla::services::session::user_info{"Alice", "", "", {}}),
        "opening the session");
    if (joins) {
        zarvo::parla::conference_info room;
        room.id = "memory-room";
        zarvo::parla::services::conference::join_options options;
        options.constraints.audio = true;
        parla_bench::await_or_abort(library->conference().join(room, options), "joining");
    }
    // The session's telemetry fetches its configuration once the session is open; in a
    // conference it samples the statistics every second.
    std::this_thread::sleep_for(std::chrono::milliseconds(joins ? 1500 : 200));
    std::printf("%ld\n", resident_kib());
    std::fflush(stdout);
    if (joins) {
        parla_bench::await_or_abort(library->conference().leave(), "leaving");
    }
    parla_bench::await_or_abort(library->session().close(), "closing the session");
    return 0;
}
