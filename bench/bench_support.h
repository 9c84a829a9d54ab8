#pragma once

// What the benchmark programs share: ending on a failed precondition, the verdict on a goal, and
// the MB/s of each Google Benchmark run kept for the ratios printed at the end.

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#ifdef BENCH_WITH_GOOGLE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

namespace bench {

// Ends the program with one line naming it, when the condition does not hold.
inline void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::exit(1);
}

// The verdict on a goal that the figure must not exceed, printed after the figure.
inline void Verdict(double figure, double goal) {
    std::printf("(goal %g: %s, ratio %.2f)", goal, figure <= goal ? "met" : "MISSED", figure / goal);
}

#ifdef BENCH_WITH_GOOGLE_BENCHMARK
// The console report, keeping each run's MB/s by benchmark name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) mbps[run.benchmark_name()] = it->second.value / 1e6;
        }
    }
    std::map<std::string, double> mbps;
};
#endif

}  // namespace bench
