#include "support/ratio_report.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace parla_bench {

namespace {

/// The console output, plus the time per iteration of every run for the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates of repeated benchmarks are recorded under their own names
            // ("BM_x_median"), so noisy comparisons can use the median of the repetitions.
            if ((run.run_type == Run::RT_Iteration || run.run_type == Run::RT_Aggregate) &&
                run.iterations > 0) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const std::map<std::string, double>& times() const { return times_; }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int run_and_compare(int argc, char** argv, const std::vector<Comparison>& comparisons) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-48s %-40s %8s %8s\n", "candidate", "baseline", "ratio", "target");
    for (const Comparison& c : comparisons) {
        const auto candidate = reporter.times().find(c.candidate);
        const auto baseline = reporter.times().find(c.baseline);
        if (candidate == reporter.times().end() || baseline == reporter.times().end() ||
            baseline->second <= 0) {
            continue;  // filtered out of this run
        }
        const double ratio = candidate->second / baseline->second;
        std::printf("%-48s %-40s %7.2fx %7.2fx %s\n", c.candidate.c_str(), c.baseline.c_str(),
                    ratio, c.target, ratio <= c.target ? "met" : "MISSED");
    }
    return 0;
}

}  // namespace parla_bench
