// Appending one character to a text, as the server does for every character
// it receives. The floor is the least an append by reallocation costs when
// the lengths are known: a malloc of the new size, a memcpy of both texts and
// the frees of the old blocks. The C library's strlen and memcpy doing the
// same join are timed beside it, to show what the floor leaves to a join that
// has to measure its texts first.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "liblum.h"
#include "ratio_report.h"

namespace {

// Appends are timed per batch, so that making the one-character texts stays
// outside the timing without a pause around every single append.
constexpr int appends_per_batch = 256;
constexpr long sizes[] = {1024, 16 * 1024, 128 * 1024};

char *text_of(std::size_t length)
{
    auto *text = static_cast<char *>(std::malloc(length + 1));
    std::memset(text, 'm', length);
    text[length] = '\0';
    return text;
}

char *floor_append(char *text, std::size_t length, char *single)
{
    auto *longer = static_cast<char *>(std::malloc(length + 2));
    std::memcpy(longer, text, length);
    std::memcpy(longer + length, single, 2);
    std::free(text);
    std::free(single);
    return longer;
}

char *c_library_append(char *text, std::size_t, char *single)
{
    std::size_t const len1 = std::strlen(text);
    std::size_t const len2 = std::strlen(single);
    auto *longer = static_cast<char *>(std::malloc(len1 + len2 + 1));
    std::memcpy(longer, text, len1);
    std::memcpy(longer + len1, single, len2 + 1);
    std::free(text);
    std::free(single);
    return longer;
}

char *strjoinfree_append(char *text, std::size_t, char *single)
{
    return lum_strjoinfree(text, single);
}

template <char *(*append)(char *, std::size_t, char *)>
void append_one(benchmark::State &state)
{
    auto const length = static_cast<std::size_t>(state.range(0));
    char *text = text_of(length);
    std::vector<char *> singles(appends_per_batch);
    for (auto _ : state) {
        state.PauseTiming();
        for (char *&single : singles)
            single = text_of(1);
        state.ResumeTiming();
        for (char *single : singles) {
            text = append(text, length, single);
            // Cut the text back, so that every append copies the same length.
            text[length] = '\0';
        }
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * appends_per_batch);
    std::free(text);
}

void register_sizes(benchmark::internal::Benchmark *b)
{
    for (long size : sizes)
        b->Arg(size);
    repeat_for_ratio(b);
}

} // namespace

BENCHMARK(append_one<floor_append>)->Name("malloc_memcpy")->Apply(register_sizes);
BENCHMARK(append_one<strjoinfree_append>)->Name("lum_strjoinfree")->Apply(register_sizes);
BENCHMARK(append_one<c_library_append>)->Name("strlen_memcpy")->Apply(register_sizes);

int main(int argc, char **argv)
{
    std::vector<ratio_row> rows;
    for (long size : sizes) {
        std::string const arg = "/" + std::to_string(size);
        rows.push_back({"lum_strjoinfree" + arg, "malloc_memcpy" + arg, 1.3});
        rows.push_back({"strlen_memcpy" + arg, "malloc_memcpy" + arg, 0});
    }
    return run_with_ratios(argc, argv, rows);
}
