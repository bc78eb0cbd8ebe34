#include "ratio_report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include <benchmark/benchmark.h>

namespace {

constexpr int repetitions = 9;

double fastest(const std::vector<double> &times)
{
    return *std::min_element(times.begin(), times.end());
}

// Keeps the fastest real time of each benchmark, under its name and
// arguments, while the console reporter prints as usual.
class fastest_collector : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> times;

    // In colour on a terminal only, as Google Benchmark's own reporter.
    fastest_collector() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                times[name_of(run)] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    static std::string name_of(const Run &run)
    {
        const std::string &args = run.run_name.args;
        return run.run_name.function_name + (args.empty() ? "" : "/" + args);
    }
};

} // namespace

void repeat_for_ratio(benchmark::internal::Benchmark *b)
{
    b->UseRealTime()
        ->Repetitions(repetitions)
        ->ComputeStatistics("min", fastest)
        ->ReportAggregatesOnly(true);
}

int run_with_ratios(int argc, char **argv, const std::vector<ratio_row> &rows)
{
    // Repetitions of the cases are interleaved in random order, so that a slow
    // spell of the machine spreads over all of them instead of one; a flag
    // given on the command line still wins.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    fastest_collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    int status = 0;
    std::printf("\n%-32s %-32s %8s %8s\n", "measured", "floor", "ratio", "goal");
    for (const ratio_row &row : rows) {
        auto measured = collector.times.find(row.measured);
        auto floor = collector.times.find(row.floor);
        if (measured == collector.times.end() || floor == collector.times.end()) {
            std::printf("%-32s %-32s %8s\n", row.measured.c_str(), row.floor.c_str(), "not run");
            status = 1;
            continue;
        }
        double const ratio = measured->second / floor->second;
        std::printf("%-32s %-32s %8.3g", row.measured.c_str(), row.floor.c_str(), ratio);
        if (row.goal > 0)
            std::printf(" %8.2f %s", row.goal, ratio <= row.goal ? "met" : "missed");
        std::printf("\n");
    }
    return status;
}
