// lum_strcmp: returns 0 when s1 and s2 are equal, otherwise the first pair of
// differing bytes subtracted as unsigned values, the byte of s1 minus that of s2.
//
// The vector paths compare unaligned vectors of both texts, which may reach
// past either terminator; they take whole vectors only while both stay on the
// pages they started on, so that no load crosses into a page the texts do not
// reach. Up to the nearer page end the 16-byte path (SSE2 or NEON) takes byte
// steps; the AVX2 path takes the vector that ends there, over bytes already
// compared.

#include <algorithm>
#include <cstdint>

#include "liblum.h"
#include "lum_simd.h"

namespace {

int difference(const char *s1, const char *s2, std::size_t i) noexcept
{
    return static_cast<unsigned char>(s1[i]) - static_cast<unsigned char>(s2[i]);
}

bool ends_here(const char *s1, const char *s2, std::size_t i) noexcept
{
    return s1[i] == '\0' || s1[i] != s2[i];
}

[[gnu::noinline]] int strcmp_bytes(const char *s1, const char *s2) noexcept
{
    std::size_t i = 0;
    while (!ends_here(s1, s2, i))
        i++;
    return difference(s1, s2, i);
}

#if defined(LUM_V16_PATH)
// How many bytes from index i on lie on the current pages of both texts.
std::size_t room(const char *s1, const char *s2, std::size_t i) noexcept
{
    return std::min(lum_to_page_end(s1 + i), lum_to_page_end(s2 + i));
}

// Set where the bytes of a and b differ or a holds the NUL: where
// min(a, a == b) is zero.
[[gnu::always_inline]] inline std::uint64_t stops(lum_v16 a, lum_v16 b) noexcept
{
    return lum_mask16(lum_eq16(lum_min16(a, lum_eq16(a, b)), lum_zero16()));
}

// SSE2 or NEON.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) int strcmp_v16(const char *s1,
                                                                         const char *s2) noexcept
{
    constexpr std::size_t v = lum_v16_size;
    for (std::size_t i = 0;;) {
        std::size_t left = room(s1, s2, i);
        for (; left >= v; left -= v, i += v) {
            std::uint64_t const mask = stops(lum_loadu16(s1 + i), lum_loadu16(s2 + i));
            if (mask != 0)
                return difference(s1, s2, i + lum_first16(mask));
        }
        for (; left > 0; left--, i++)
            if (ends_here(s1, s2, i))
                return difference(s1, s2, i);
    }
}
#endif

#if defined(LUM_X86_64_PATHS)
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i load32(const char *p) noexcept
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Zero where the bytes of the vectors at s1 + i and s2 + i differ or s1's holds
// the NUL.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i
holes(const char *s1, const char *s2, std::size_t i) noexcept
{
    __m256i const a = load32(s1 + i);
    return _mm256_min_epu8(a, _mm256_cmpeq_epi8(a, load32(s2 + i)));
}

[[gnu::always_inline]] __attribute__((target("avx2"))) inline unsigned zeros(__m256i v) noexcept
{
    return lum_mask(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
}

constexpr std::size_t avx2_step = 4 * lum_avx2_size;

// The first stop in the four vectors from i on, counted from i; avx2_step when
// they hold none.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline std::size_t
first_stop_in_four(const char *s1, const char *s2, std::size_t i) noexcept
{
    constexpr std::size_t v = lum_avx2_size;
    __m256i const h0 = holes(s1, s2, i);
    __m256i const h1 = holes(s1, s2, i + v);
    __m256i const h2 = holes(s1, s2, i + 2 * v);
    __m256i const h3 = holes(s1, s2, i + 3 * v);
    if (zeros(_mm256_min_epu8(_mm256_min_epu8(h0, h1), _mm256_min_epu8(h2, h3))) == 0)
        return avx2_step;
    std::uint64_t const low = zeros(h0) | std::uint64_t{zeros(h1)} << v;
    if (low != 0)
        return static_cast<std::size_t>(__builtin_ctzll(low));
    std::uint64_t const high = zeros(h2) | std::uint64_t{zeros(h3)} << v;
    return 2 * v + static_cast<std::size_t>(__builtin_ctzll(high));
}

// The last bytes before the nearer page end when the texts start closer to it
// than a vector: one 16-byte step when they allow it, then bytes. Returns
// whether the texts stop there, with the result in *result; i moves on past
// what was compared.
__attribute__((no_sanitize("address"), target("avx2"))) bool
stop_near_page_end(const char *s1, const char *s2, std::size_t &i, std::size_t left,
                   int *result) noexcept
{
    constexpr std::size_t v = lum_v16_size;
    if (left >= v) {
        std::uint64_t const mask = stops(lum_loadu16(s1 + i), lum_loadu16(s2 + i));
        if (mask != 0) {
            *result = difference(s1, s2, i + lum_first16(mask));
            return true;
        }
        left -= v;
        i += v;
    }
    for (; left > 0; left--, i++)
        if (ends_here(s1, s2, i)) {
            *result = difference(s1, s2, i);
            return true;
        }
    return false;
}

// From index i on, the bytes before it known to hold no stop: on each page one
// vector, then four a step, s1's loads aligned, then one; then the vector that
// ends at the nearer page end.
[[gnu::noinline]] __attribute__((no_sanitize("address"), target("avx2"))) int
strcmp_avx2_pages(const char *s1, const char *s2, std::size_t i) noexcept
{
    constexpr std::size_t v = lum_avx2_size;
    for (;;) {
        std::size_t const end = i + room(s1, s2, i);
        if (end - i >= v) {
            unsigned const mask = zeros(holes(s1, s2, i));
            if (mask != 0)
                return difference(s1, s2, i + lum_first(mask));
            i += v - lum_address(s1 + i) % v;
        }
        for (; end - i >= avx2_step; i += avx2_step) {
            std::size_t const at = first_stop_in_four(s1, s2, i);
            if (at != avx2_step)
                return difference(s1, s2, i + at);
        }
        for (; end - i >= v; i += v) {
            unsigned const mask = zeros(holes(s1, s2, i));
            if (mask != 0)
                return difference(s1, s2, i + lum_first(mask));
        }
        if (end >= v) {
            unsigned const mask = zeros(holes(s1, s2, end - v));
            if (mask != 0)
                return difference(s1, s2, end - v + lum_first(mask));
            i = end;
            continue;
        }
        int result = 0;
        if (stop_near_page_end(s1, s2, i, end - i, &result))
            return result;
    }
}

// A text that stops within the first vector, when both texts have a vector
// before their page ends (one test on both offsets), costs that vector alone.
__attribute__((no_sanitize("address"), target("avx2"))) int strcmp_avx2(const char *s1,
                                                                        const char *s2) noexcept
{
    constexpr std::size_t v = lum_avx2_size;
    if (((lum_address(s1) | lum_address(s2)) & (lum_page_size - 1)) <= lum_page_size - v) {
        unsigned const mask = zeros(holes(s1, s2, 0));
        if (mask != 0)
            return difference(s1, s2, lum_first(mask));
        return strcmp_avx2_pages(s1, s2, v);
    }
    return strcmp_avx2_pages(s1, s2, 0);
}
#endif

} // namespace

// Every path is out of line, so that the choice among them saves no registers.
int lum_strcmp(const char *s1, const char *s2) noexcept
{
    switch (lum_current_path()) {
#if defined(LUM_X86_64_PATHS)
    case lum_path::avx2:
        return strcmp_avx2(s1, s2);
#endif
#if defined(LUM_V16_PATH)
    case lum_path::sse2:
    case lum_path::neon:
        return strcmp_v16(s1, s2);
#endif
    default:
        return strcmp_bytes(s1, s2);
    }
}
