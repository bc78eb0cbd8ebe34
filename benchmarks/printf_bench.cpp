// lum_printf against the floor its output rule sets: one write call of one
// byte per output byte. Each workload is divided by a floor of that many raw
// one-byte writes to /dev/null, so the ratio is the formatter's own cost per
// byte on top of the system calls it cannot avoid. The plain run is timed at
// two sizes to show its ratio stays flat as the output grows.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lum_printf.h"
#include "ratio_report.h"

namespace {

constexpr long large_run = 1024 * 1024;
constexpr long small_run = 64 * 1024;
constexpr long text_length = 64 * 1024;

// Calls of the mixed format, ten directives each; see print_mixed.
constexpr int groups = 100;

// One iteration of a 1 MiB case is about half a second of system calls, so
// each repetition runs the fewest iterations that fill a short minimum time;
// with the nine repetitions of repeat_for_ratio the whole run stays under a
// minute.
constexpr double min_time = 0.2;

// lum_printf writes to fd 1, which is also where Google Benchmark prints its
// table: fd 1 points at /dev/null only while an object of this lives, and
// the benchmarks make one just around their timed loops.
class stdout_to_null {
  public:
    stdout_to_null() noexcept
    {
        // Text still in stdio's buffer belongs on the real standard output.
        std::fflush(stdout);
        int const null = open("/dev/null", O_WRONLY);
        saved_ = dup(STDOUT_FILENO);
        ok_ = null >= 0 && saved_ >= 0 && dup2(null, STDOUT_FILENO) == STDOUT_FILENO;
        if (null >= 0)
            close(null);
    }
    ~stdout_to_null()
    {
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    stdout_to_null(const stdout_to_null &) = delete;
    stdout_to_null &operator=(const stdout_to_null &) = delete;

    [[nodiscard]] bool ok() const noexcept
    {
        return ok_;
    }

  private:
    int saved_ = -1;
    bool ok_ = false;
};

// The floor: state.range(0) raw one-byte writes. It needs no redirection,
// since a descriptor of its own on /dev/null costs the same per call as fd 1
// pointed there, and leaves the table's fd 1 alone.
void write_floor(benchmark::State &state)
{
    auto const bytes = state.range(0);
    int const fd = open("/dev/null", O_WRONLY);
    if (fd < 0) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    char const byte = 'm';
    bool short_write = false;
    for (auto _ : state)
        for (long i = 0; i < bytes; i++)
            if (write(fd, &byte, 1) != 1)
                short_write = true;
    close(fd);
    if (short_write)
        state.SkipWithError("a write to /dev/null failed");
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Times print, which returns lum_printf's byte count, against the count it
// must return: a case that writes other than its floor's bytes is an error.
template <typename Print>
void time_printf(benchmark::State &state, long bytes, Print print)
{
    bool wrong_count = false;
    {
        stdout_to_null const redirect;
        if (!redirect.ok()) {
            state.SkipWithError("cannot point fd 1 at /dev/null");
            return;
        }
        for (auto _ : state)
            if (print() != bytes)
                wrong_count = true;
    }
    if (wrong_count)
        state.SkipWithError("lum_printf returned another byte count");
    state.SetBytesProcessed(state.iterations() * bytes);
}

// A format of state.range(0) plain characters, no directive.
void printf_plain(benchmark::State &state)
{
    std::string const format(static_cast<std::size_t>(state.range(0)), 'm');
    time_printf(state, state.range(0), [&] { return long{lum_printf(format.c_str())}; });
}

// "%s\n" with a text of state.range(0) characters.
void printf_string(benchmark::State &state)
{
    std::string const text(static_cast<std::size_t>(state.range(0)), 'm');
    time_printf(state, state.range(0) + 1, [&] { return long{lum_printf("%s\n", text.c_str())}; });
}

int pointee;

// lum_printf takes no argument list, so the thousand directives are a hundred
// calls of ten each, the arguments changing with the group: one pass of
// print_mixed is one iteration. Returns the bytes written, or -1.
long print_mixed() noexcept
{
    long total = 0;
    for (int g = 0; g < groups; g++) {
        auto const u = static_cast<unsigned>(g);
        int const written =
            lum_printf("%d apples [%5s] %-8x|%c %lu at %p: 100%% %.3d of %d (%5s)\n", g * 37 - 1800,
                       g % 2 == 0 ? "ab" : "longer", 0xbeefu * u, 'a' + g % 26,
                       static_cast<unsigned long>(u) * 1000000007UL, static_cast<void *>(&pointee),
                       g, -g, g % 3 == 0 ? "" : "pear");
        if (written < 0)
            return -1;
        total += written;
    }
    return total;
}

// Set by main from one untimed pass, before the benchmarks are registered.
long mixed_bytes = 0;

void printf_mixed(benchmark::State &state)
{
    time_printf(state, mixed_bytes, print_mixed);
}

void for_ratio(benchmark::internal::Benchmark *b)
{
    repeat_for_ratio(b);
    b->MinTime(min_time);
}

} // namespace

BENCHMARK(printf_plain)->Name("lum_printf_plain")->Arg(large_run)->Arg(small_run)->Apply(for_ratio);
BENCHMARK(printf_string)->Name("lum_printf_string")->Arg(text_length)->Apply(for_ratio);
BENCHMARK(printf_mixed)->Name("lum_printf_mixed")->Apply(for_ratio);

int main(int argc, char **argv)
{
    {
        stdout_to_null const redirect;
        if (redirect.ok())
            mixed_bytes = print_mixed();
    }
    if (mixed_bytes <= 0) {
        std::fprintf(stderr, "printf_bench: the mixed format did not print\n");
        return 1;
    }
    std::string const floor = "write_floor/";
    std::string const mixed_floor = floor + std::to_string(mixed_bytes);
    benchmark::RegisterBenchmark("write_floor", write_floor)
        ->Arg(large_run)
        ->Arg(small_run)
        ->Arg(text_length + 1)
        ->Arg(mixed_bytes)
        ->Apply(for_ratio);

    std::vector<ratio_row> const rows = {
        {"lum_printf_plain/" + std::to_string(large_run), floor + std::to_string(large_run), 1.5},
        {"lum_printf_string/" + std::to_string(text_length),
         floor + std::to_string(text_length + 1), 1.5},
        {"lum_printf_mixed", mixed_floor, 3},
        {"lum_printf_plain/" + std::to_string(small_run), floor + std::to_string(small_run), 1.5},
    };
    return run_with_ratios(argc, argv, rows);
}
