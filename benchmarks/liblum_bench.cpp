// The primitives that scan or copy against the C libraries: glibc, which this
// program links, and musl, whose objects the build links under names with a
// musl_ prefix when Debian's musl-dev is installed. Functions the C libraries
// lack are set against a plain byte loop doing the same.
//
// Every call goes through a volatile function pointer, so that neither side is
// inlined or recognised by the compiler. The implementations take turns batch
// by batch, the median of the batches is kept, and the process stays on one
// processor. Goals: at most 1.5 x glibc from 1 KiB up and 2 x below, at most
// musl; a goal counts as met within 5 %.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byte_loops.h"
#include "liblum.h"

#ifdef LUM_MUSL_PEERS
extern "C" {
std::size_t musl_strlen(const char *s);
char *musl_strchr(const char *s, int c);
int musl_strcmp(const char *s1, const char *s2);
void *musl_memmove(void *dst, const void *src, std::size_t len);
void *musl_memset(void *b, int c, std::size_t len);
char *musl_strdup(const char *s);
}
#endif

namespace {

constexpr int batches = 21;
constexpr double batch_ns = 200e3;
constexpr double tolerance = 1.05;

using clock_type = std::chrono::steady_clock;

std::size_t sink;

template <class Call>
double batch_time(Call &call, std::size_t calls)
{
    auto const start = clock_type::now();
    for (std::size_t i = 0; i < calls; i++)
        call();
    return std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
}

// Enough calls for a batch of about batch_ns.
template <class Call>
std::size_t calls_per_batch(Call &call)
{
    std::size_t calls = 1;
    while (batch_time(call, calls) < batch_ns && calls < (std::size_t{1} << 30))
        calls *= 2;
    return calls;
}

double median(std::vector<double> times)
{
    std::nth_element(times.begin(), times.begin() + batches / 2, times.end());
    return times[batches / 2];
}

// Nanoseconds per call of each of up to three implementations, their batches
// interleaved.
struct timing {
    double lum = 0;
    double peer = 0;
    double musl = -1;
};

template <class Lum, class Peer, class Musl>
timing time_all(Lum lum, Peer peer, Musl musl, bool with_musl)
{
    std::size_t const n_lum = calls_per_batch(lum);
    std::size_t const n_peer = calls_per_batch(peer);
    std::size_t const n_musl = with_musl ? calls_per_batch(musl) : 0;
    std::vector<double> t_lum, t_peer, t_musl;
    for (int b = 0; b < batches; b++) {
        t_lum.push_back(batch_time(lum, n_lum) / static_cast<double>(n_lum));
        t_peer.push_back(batch_time(peer, n_peer) / static_cast<double>(n_peer));
        if (with_musl)
            t_musl.push_back(batch_time(musl, n_musl) / static_cast<double>(n_musl));
    }
    timing t{median(t_lum), median(t_peer), -1};
    if (with_musl)
        t.musl = median(t_musl);
    return t;
}

int missed = 0;

const char *verdict(bool met)
{
    if (!met)
        missed++;
    return met ? "met" : "MISSED";
}

void print_header()
{
    std::printf("%-22s %8s %-10s %10s %10s %8s %10s %8s  %s\n", "function", "size", "alignment",
                "lum ns", "peer ns", "ratio", "musl ns", "/musl", "goal");
}

// peer_name is "glibc" for a C library peer, whose goals apply, or the name of
// the byte loop it stands against.
void print_row(const char *function, std::size_t size, bool misaligned, const timing &t,
               const char *peer_name)
{
    double const ratio = t.lum / t.peer;
    std::string size_text =
        size >= 1024 ? std::to_string(size / 1024) + " KiB" : std::to_string(size) + " B";
    std::printf("%-22s %8s %-10s %10.2f %10.2f %8.2f ", function, size_text.c_str(),
                misaligned ? "misaligned" : "aligned", t.lum, t.peer, ratio);
    if (t.musl > 0)
        std::printf("%10.2f %8.2f", t.musl, t.lum / t.musl);
    else
        std::printf("%10s %8s", "-", "-");
    if (std::strcmp(peer_name, "glibc") != 0) {
        std::printf("  vs %s\n", peer_name);
        return;
    }
    double const goal = size >= 1024 ? 1.5 : 2.0;
    bool met = ratio <= goal * tolerance;
    if (t.musl > 0)
        met = met && t.lum / t.musl <= tolerance;
    std::printf("  <= %.1f x glibc%s: %s\n", goal, t.musl > 0 ? ", <= musl" : "", verdict(met));
}

// Buffers for one case: a text of size bytes and room to copy it, at an
// offset from a 64-byte boundary when misaligned.
struct buffers {
    std::vector<char> src_block;
    std::vector<char> dst_block;
    char *src;
    char *dst;

    buffers(std::size_t size, bool misaligned)
        : src_block(size + 256), dst_block(size + 256),
          src(aligned(src_block) + (misaligned ? 5 : 0)),
          dst(aligned(dst_block) + (misaligned ? 3 : 0))
    {
        std::memset(src, 'm', size);
        src[size] = '\0';
        std::memcpy(dst, src, size + 1);
    }
    static char *aligned(std::vector<char> &block)
    {
        auto const address = reinterpret_cast<std::uintptr_t>(block.data());
        return block.data() + (64 - address % 64);
    }
};

constexpr std::size_t sizes[] = {8, 64, 1024, 128 * 1024};

#ifdef LUM_MUSL_PEERS
constexpr bool have_musl = true;
#else
constexpr bool have_musl = false;
#endif

template <class F>
F *volatile_pointer(F *f)
{
    F *volatile p = f;
    return p;
}

// lum's function, glibc's and, when linked, musl's of the same name, each one
// called as call calls it, and the row of their times.
template <class Lum, class Glibc, class Musl, class Call>
void against_c_libraries(const char *function, std::size_t size, bool misaligned, Lum *lum_f,
                         Glibc *glibc_f, Musl *musl_f, Call call)
{
    auto *lum = volatile_pointer(lum_f);
    auto *glibc = volatile_pointer(glibc_f);
    auto *musl = volatile_pointer(musl_f);
    timing const t =
        time_all([&] { call(lum); }, [&] { call(glibc); }, [&] { call(musl); }, have_musl);
    print_row(function, size, misaligned, t, "glibc");
}

// lum's function and a byte loop doing the same, for one the C libraries lack.
template <class Lum, class Loop, class Call>
void against_byte_loop(const char *function, std::size_t size, bool misaligned, Lum *lum_f,
                       Loop *loop_f, Call call)
{
    auto *lum = volatile_pointer(lum_f);
    auto *loop = volatile_pointer(loop_f);
    timing const t = time_all([&] { call(lum); }, [&] { call(loop); }, [] {}, false);
    print_row(function, size, misaligned, t, "a byte loop");
}

// musl's function of the given name; without musl, lum's own holds the place
// and is never timed.
#ifdef LUM_MUSL_PEERS
#define MUSL_PEER(name) &musl_##name
#else
#define MUSL_PEER(name) &lum_##name
#endif

void bench_scans(std::size_t size, bool misaligned)
{
    buffers b(size, misaligned);
    const char *text = b.src;
    against_c_libraries("lum_strlen", size, misaligned, &lum_strlen, &strlen, MUSL_PEER(strlen),
                        [&](auto f) { sink += f(text); });
    // The sought character is the last of the text, so every byte is read.
    b.src[size - 1] = 'x';
    char *(*glibc_strchr)(char *, int) = &strchr;
    against_c_libraries("lum_strchr", size, misaligned, &lum_strchr, glibc_strchr,
                        MUSL_PEER(strchr), [&](auto f) { sink += f(b.src, 'x') != nullptr; });
    against_byte_loop("lum_strchrset \"+-x\"", size, misaligned, &lum_strchrset, &byte_strchrset,
                      [&](auto f) { sink += f(text, "+-x") != nullptr; });
    b.src[size - 1] = 'm';
    const char *other = b.dst;
    against_c_libraries("lum_strcmp, equal", size, misaligned, &lum_strcmp, &strcmp,
                        MUSL_PEER(strcmp),
                        [&](auto f) { sink += static_cast<std::size_t>(f(text, other)); });
}

void bench_copies(std::size_t size, bool misaligned)
{
    buffers b(size, misaligned);
    against_c_libraries("lum_memmove, apart", size, misaligned, &lum_memmove, &memmove,
                        MUSL_PEER(memmove),
                        [&](auto f) { sink += f(b.dst, b.src, size) != nullptr; });
    // The destination 16 bytes above the source: the copy runs downward.
    char *to = b.src + 16;
    against_c_libraries("lum_memmove, overlap", size, misaligned, &lum_memmove, &memmove,
                        MUSL_PEER(memmove), [&](auto f) { sink += f(to, b.src, size) != nullptr; });
    against_c_libraries("lum_memset", size, misaligned, &lum_memset, &memset, MUSL_PEER(memset),
                        [&](auto f) { sink += f(b.dst, 'q', size) != nullptr; });
}

void bench_allocating(std::size_t size, bool misaligned)
{
    buffers b(size, misaligned);
    const char *text = b.src;
    against_c_libraries("lum_strdup", size, misaligned, &lum_strdup, &strdup, MUSL_PEER(strdup),
                        [&](auto f) { std::free(f(text)); });
    against_byte_loop("lum_strjoin, +1 char", size, misaligned, &lum_strjoin, &byte_strjoin,
                      [&](auto f) { std::free(f(text, "!")); });
}

char *c_library_hex(char *nbr)
{
    unsigned long const value = std::strtoul(nbr, nullptr, 10);
    std::free(nbr);
    char digits[32];
    int const length = std::snprintf(digits, sizeof digits, "%lx", value);
    auto *text = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
    std::memcpy(text, digits, static_cast<std::size_t>(length) + 1);
    return text;
}

char *lum_hex(char *nbr)
{
    return lum_convertbase_free(nbr, "0123456789", "0123456789abcdef");
}

void bench_convertbase()
{
    std::printf("\nDecimal to hexadecimal, an owned text in and out, against strtoul + "
                "snprintf(\"%%lx\") + malloc:\n");
    for (const char *number : {"255", "18446744073709551615"}) {
        auto *lum = volatile_pointer(&lum_hex);
        auto *peer = volatile_pointer(&c_library_hex);
        timing const t = time_all([&] { std::free(lum(strdup(number))); },
                                  [&] { std::free(peer(strdup(number))); }, [] {}, false);
        double const ratio = t.lum / t.peer;
        std::printf("%-22s %10.2f ns %10.2f ns %8.2f  <= 1.5: %s\n", number, t.lum, t.peer, ratio,
                    verdict(ratio <= 1.5 * tolerance));
    }
}

// Keeps the process on the processor it runs on now, and names it.
void pin_to_one_processor()
{
    int const cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu < 0)
        return;
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::perror("liblum_bench: sched_setaffinity");
        return;
    }
    std::printf("pinned to processor %d; medians of %d batches; musl %s\n\n", cpu, batches,
                have_musl ? "linked" : "not installed (no musl column)");
}

} // namespace

// The first row would otherwise be timed while the processor is still
// coming up to its working clock, and the caches cold.
void warm_up()
{
    buffers b(1024, false);
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until)
        sink += lum_strlen(b.src) + std::strlen(b.src);
}

int main()
{
    pin_to_one_processor();
    warm_up();
    print_header();
    for (std::size_t size : sizes)
        for (bool misaligned : {false, true}) {
            bench_scans(size, misaligned);
            bench_copies(size, misaligned);
            bench_allocating(size, misaligned);
        }
    bench_convertbase();
    std::printf("\n%d goal%s missed\n", missed, missed == 1 ? "" : "s");
    return 0;
}
