// lum_strchr: returns the first position in s of the character c, or null. The
// terminator is examined too, so c == 0 finds the end of s, and a NUL tested
// against a character set always belongs to it. Each byte is read as a signed
// char, so c is a character as it stands in a text: 233 never matches a byte.
//
// The vector paths walk the aligned blocks that hold s, as lum_strlen does,
// looking for the byte of c and the NUL at once.

#include "liblum.h"
#include "lum_simd.h"

namespace {

[[gnu::noinline]] char *strchr_bytes(const char *s, int c) noexcept
{
    for (;; s++) {
        if (static_cast<signed char>(*s) == c)
            return const_cast<char *>(s);
        if (*s == '\0')
            return nullptr;
    }
}

// The first hit is the byte of c or the terminator, which is the byte of c
// when c is 0.
char *hit(const char *p, char c) noexcept
{
    return *p == c ? const_cast<char *>(p) : nullptr;
}

// A byte of x is zero exactly where x holds c or the NUL: min(x ^ c, x).
[[gnu::noinline]] __attribute__((no_sanitize("address"))) char *strchr_sse2(const char *s,
                                                                            char c) noexcept
{
    __m128i const zero = _mm_setzero_si128();
    __m128i const sought = _mm_set1_epi8(c);
    const char *block = lum_align_down<lum_sse2_size>(s);
    __m128i x = lum_load16(block);
    unsigned mask = lum_mask(_mm_cmpeq_epi8(_mm_min_epu8(_mm_xor_si128(x, sought), x), zero));
    mask >>= s - block;
    if (mask != 0)
        return hit(s + lum_first(mask), c);
    for (;;) {
        block += lum_sse2_size;
        x = lum_load16(block);
        mask = lum_mask(_mm_cmpeq_epi8(_mm_min_epu8(_mm_xor_si128(x, sought), x), zero));
        if (mask != 0)
            return hit(block + lum_first(mask), c);
    }
}

constexpr std::size_t avx2_step = 4 * lum_avx2_size;

[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i holes(const char *block,
                                                                            __m256i sought) noexcept
{
    __m256i const x = lum_load32(block);
    return _mm256_min_epu8(_mm256_xor_si256(x, sought), x);
}

// As the SSE2 path, four vectors a step once the scan reaches a boundary of four.
[[gnu::noinline]] __attribute__((no_sanitize("address"), target("avx2"))) char *
strchr_avx2(const char *s, char c) noexcept
{
    __m256i const zero = _mm256_setzero_si256();
    __m256i const sought = _mm256_set1_epi8(c);
    const char *block = lum_align_down<lum_avx2_size>(s);
    unsigned mask = lum_mask(_mm256_cmpeq_epi8(holes(block, sought), zero)) >> (s - block);
    if (mask != 0)
        return hit(s + lum_first(mask), c);
    for (block += lum_avx2_size; lum_address(block) % avx2_step != 0; block += lum_avx2_size) {
        mask = lum_mask(_mm256_cmpeq_epi8(holes(block, sought), zero));
        if (mask != 0)
            return hit(block + lum_first(mask), c);
    }
    for (;; block += avx2_step) {
        __m256i const low = _mm256_min_epu8(holes(block, sought), holes(block + 32, sought));
        __m256i const high = _mm256_min_epu8(holes(block + 64, sought), holes(block + 96, sought));
        if (lum_mask(_mm256_cmpeq_epi8(_mm256_min_epu8(low, high), zero)) != 0)
            break;
    }
    for (;; block += lum_avx2_size) {
        mask = lum_mask(_mm256_cmpeq_epi8(holes(block, sought), zero));
        if (mask != 0)
            return hit(block + lum_first(mask), c);
    }
}

} // namespace

// Every path is out of line, so that the choice among them saves no registers.
char *lum_strchr(const char *s, int c) noexcept
{
    lum_path const path = lum_current_path();
    if (path == lum_path::portable)
        return strchr_bytes(s, c);
    // No byte read as a signed char equals a c out of its range.
    if (c < -128 || c > 127)
        return nullptr;
    if (path == lum_path::avx2)
        return strchr_avx2(s, static_cast<char>(c));
    return strchr_sse2(s, static_cast<char>(c));
}
