#pragma once

#include <string>
#include <vector>

namespace parla_bench {

/// One comparison printed after the run: `candidate` time divided by `baseline` time, both
/// measured in the same run, against the target ratio. For benchmarks run with repetitions,
/// name an aggregate ("BM_x_median").
struct Comparison {
    std::string candidate;
    std::string baseline;
    double target;
};

/// Runs the registered benchmarks (honouring the usual --benchmark_* flags), then prints one
/// line per comparison. Returns the process exit code.
int run_and_compare(int argc, char** argv, const std::vector<Comparison>& comparisons);

}  // namespace parla_bench
