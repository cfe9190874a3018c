#include "support/network_namespace.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace parla_bench {

namespace {

constexpr const char* kInside = "PARLA_BENCH_IN_NETWORK_NAMESPACE";

/// Runs this program again inside a user and network namespace of its own, with the loopback
/// up; returns only when that cannot be done.
void reexec_in_network_namespace(int argc, char** argv) {
    ::setenv(kInside, "1", 1);
    std::vector<std::string> words = {
        "unshare", "-rn", "sh", "-c",
        "PATH=\"$PATH:/usr/sbin:/sbin\" ip link set lo up && exec \"$0\" \"$@\""};
    for (int i = 0; i < argc; ++i) {
        words.emplace_back(argv[i]);
    }
    std::vector<char*> args;
    for (std::string& each : words) {
        args.push_back(each.data());
    }
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::perror("unshare -rn");
}

}  // namespace

void ensure_network_namespace(int argc, char** argv) {
    if (std::getenv(kInside) != nullptr) {
        return;
    }
    reexec_in_network_namespace(argc, argv);
    std::fprintf(stderr,
                 "this benchmark needs a network namespace of its own (unshare -rn), or set "
                 "%s=1 where port 443 on the loopback is free to use\n",
                 kInside);
    std::exit(1);
}

}  // namespace parla_bench
