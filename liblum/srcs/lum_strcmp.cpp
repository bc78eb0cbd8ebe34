// lum_strcmp: returns 0 when s1 and s2 are equal, otherwise the first pair of
// differing bytes subtracted as unsigned values, the byte of s1 minus that of s2.
//
// The vector paths compare unaligned vectors of both texts, which may reach
// past either terminator; they take whole vectors only while both stay on the
// pages they started on, and byte steps up to the nearer page end, so that no
// load crosses into a page the texts do not reach.

#include <algorithm>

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

int strcmp_bytes(const char *s1, const char *s2) noexcept
{
    std::size_t i = 0;
    while (!ends_here(s1, s2, i))
        i++;
    return difference(s1, s2, i);
}

// How many bytes from index i on lie on the current pages of both texts.
std::size_t room(const char *s1, const char *s2, std::size_t i) noexcept
{
    return std::min(lum_to_page_end(s1 + i), lum_to_page_end(s2 + i));
}

// Set where the bytes of a and b differ or a holds the NUL: where
// min(a, a == b) is zero.
[[gnu::always_inline]] inline unsigned stops(__m128i a, __m128i b) noexcept
{
    return lum_mask(_mm_cmpeq_epi8(_mm_min_epu8(a, _mm_cmpeq_epi8(a, b)), _mm_setzero_si128()));
}

[[gnu::always_inline]] inline __m128i load16(const char *p) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

__attribute__((no_sanitize("address"))) int strcmp_sse2(const char *s1, const char *s2) noexcept
{
    constexpr std::size_t v = lum_sse2_size;
    for (std::size_t i = 0;;) {
        std::size_t left = room(s1, s2, i);
        for (; left >= v; left -= v, i += v) {
            unsigned const mask = stops(load16(s1 + i), load16(s2 + i));
            if (mask != 0)
                return difference(s1, s2, i + lum_first(mask));
        }
        for (; left > 0; left--, i++)
            if (ends_here(s1, s2, i))
                return difference(s1, s2, i);
    }
}

[[gnu::always_inline]] __attribute__((target("avx2"))) inline unsigned stops(__m256i a,
                                                                             __m256i b) noexcept
{
    return lum_mask(
        _mm256_cmpeq_epi8(_mm256_min_epu8(a, _mm256_cmpeq_epi8(a, b)), _mm256_setzero_si256()));
}

[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i load32(const char *p) noexcept
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Two vectors at once; whether either holds a stop.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline bool
stops_in_two(const char *s1, const char *s2, std::size_t i) noexcept
{
    constexpr std::size_t v = lum_avx2_size;
    __m256i const a = load32(s1 + i);
    __m256i const b = load32(s1 + i + v);
    __m256i const holes =
        _mm256_min_epu8(_mm256_min_epu8(a, _mm256_cmpeq_epi8(a, load32(s2 + i))),
                        _mm256_min_epu8(b, _mm256_cmpeq_epi8(b, load32(s2 + i + v))));
    return lum_mask(_mm256_cmpeq_epi8(holes, _mm256_setzero_si256())) != 0;
}

// The last bytes before the nearer page end, fewer than a vector: one 16-byte
// step when they allow it, then bytes. Returns whether the texts stop there,
// with the result in *result; i and left move on past what was compared.
__attribute__((no_sanitize("address"), target("avx2"))) bool
stop_near_page_end(const char *s1, const char *s2, std::size_t &i, std::size_t left,
                   int *result) noexcept
{
    constexpr std::size_t v = lum_sse2_size;
    if (left >= v) {
        unsigned const mask = stops(load16(s1 + i), load16(s2 + i));
        if (mask != 0) {
            *result = difference(s1, s2, i + lum_first(mask));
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

// As the SSE2 path: on each page one vector, for the short texts, then two a
// step, then one, then what is left before the nearer page end.
__attribute__((no_sanitize("address"), target("avx2"))) int strcmp_avx2(const char *s1,
                                                                        const char *s2) noexcept
{
    constexpr std::size_t v = lum_avx2_size;
    for (std::size_t i = 0;;) {
        std::size_t left = room(s1, s2, i);
        if (left >= v) {
            unsigned const mask = stops(load32(s1 + i), load32(s2 + i));
            if (mask != 0)
                return difference(s1, s2, i + lum_first(mask));
            left -= v;
            i += v;
        }
        for (; left >= 2 * v; left -= 2 * v, i += 2 * v)
            if (stops_in_two(s1, s2, i))
                break;
        for (; left >= v; left -= v, i += v) {
            unsigned const mask = stops(load32(s1 + i), load32(s2 + i));
            if (mask != 0)
                return difference(s1, s2, i + lum_first(mask));
        }
        int result = 0;
        if (stop_near_page_end(s1, s2, i, left, &result))
            return result;
    }
}

} // namespace

int lum_strcmp(const char *s1, const char *s2) noexcept
{
    switch (lum_current_path()) {
    case lum_path::avx2:
        return strcmp_avx2(s1, s2);
    case lum_path::sse2:
        return strcmp_sse2(s1, s2);
    default:
        return strcmp_bytes(s1, s2);
    }
}
