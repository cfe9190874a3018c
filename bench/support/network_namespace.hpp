#pragma once

namespace parla_bench {

/// For programs that serve the local service on port 443: returns at once inside a network
/// namespace of the program's own, otherwise runs the program again inside a new user and network
/// namespace (`unshare -rn`, loopback brought up) and never returns. Exits with a message when no
/// namespace can be had; PARLA_BENCH_IN_NETWORK_NAMESPACE=1 runs where port 443 on the loopback is
/// free to use anyway.
void ensure_network_namespace(int argc, char** argv);

}  // namespace parla_bench
