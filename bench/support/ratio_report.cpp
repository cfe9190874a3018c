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
                for (const auto& [name, counter] : run.counters) {
                    counters_[run.benchmark_name()][name] = counter.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const std::map<std::string, double>& times() const { return times_; }

    /// The counter's value, or null when the benchmark or counter did not run.
    const double* counter(const std::string& benchmark, const std::string& name) const {
        const auto found = counters_.find(benchmark);
        if (found == counters_.end()) {
            return nullptr;
        }
        const auto value = found->second.find(name);
        return value == found->second.end() ? nullptr : &value->second;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace

int run_and_compare(int argc, char** argv, const std::vector<Comparison>& comparisons,
                    const std::vector<Limit>& limits) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (!comparisons.empty()) {
        std::printf("\n%-48s %-40s %8s %8s\n", "candidate", "baseline", "ratio", "target");
    }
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
    if (!limits.empty()) {
        std::printf("\n%-48s %-40s %8s %8s\n", "benchmark", "counter", "value", "limit");
    }
    for (const Limit& l : limits) {
        const double* value = reporter.counter(l.benchmark, l.counter);
        if (value == nullptr) {
            continue;  // filtered out of this run
        }
        std::printf("%-48s %-40s %8.2f %8.2f %s %s\n", l.benchmark.c_str(), l.counter.c_str(),
                    *value, l.most, l.unit.c_str(), *value <= l.most ? "met" : "MISSED");
    }
    return 0;
}

}  // namespace parla_bench
