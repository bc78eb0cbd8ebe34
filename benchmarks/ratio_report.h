#ifndef RATIO_REPORT_H
#define RATIO_REPORT_H

// Runs the registered benchmarks and, after Google Benchmark's own table,
// prints every measured case as a ratio to a floor or peer timed in the same
// run: on a shared, noisy machine the ratio means more than either time.

#include <string>
#include <vector>

namespace benchmark::internal {
class Benchmark;
}

struct ratio_row {
    std::string measured; // a benchmark's name, with its arguments ("BM_join/1024")
    std::string floor;    // the benchmark it is divided by
    double goal;          // the ratio it should stay under; 0 for none
};

// Sets a benchmark up for a ratio: real time, repeated, and the fastest
// repetition kept. Noise only ever adds time, and the C library's memcpy runs
// fast or slow by where its blocks lie, so the best of several is the floor
// that stays put from run to run.
void repeat_for_ratio(benchmark::internal::Benchmark *b);

// Returns the process's exit status: 0, or 1 when a named benchmark did not run.
int run_with_ratios(int argc, char **argv, const std::vector<ratio_row> &rows);

#endif
