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

/// A figure that is not a time: the value of one counter of one benchmark (or aggregate), against
/// the most it may be, for sizes and other costs that have no baseline of their own.
struct Limit {
    std::string benchmark;
    std::string counter;
    double most;
    std::string unit;
};

/// Runs the registered benchmarks (honouring the usual --benchmark_* flags), then prints one
/// line per comparison and one per limit. Returns the process exit code.
int run_and_compare(int argc, char** argv, const std::vector<Comparison>& comparisons,
                    const std::vector<Limit>& limits = {});

}  // namespace parla_bench
