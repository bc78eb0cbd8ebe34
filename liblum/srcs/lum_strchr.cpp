// lum_strchr: returns the first position in s of the character c, or null. The
// terminator is examined too, so c == 0 finds the end of s, and a NUL tested
// against a character set always belongs to it. Each byte is read as a plain
// char, so c is a character as it stands in a text and a character taken from
// s always finds itself, whatever the sign of char: where char is signed, 233
// never matches a byte; where it is unsigned, -23 never does.
//
// The vector paths walk the aligned blocks that hold s, as lum_strlen does,
// looking for the byte of c and the NUL at once.

#include <climits>
#include <cstdint>

#include "liblum.h"
#include "lum_simd.h"

namespace {

[[gnu::noinline]] char *strchr_bytes(const char *s, int c) noexcept
{
    for (;; s++) {
        if (*s == c)
            return const_cast<char *>(s);
        if (*s == '\0')
            return nullptr;
    }
}

#if defined(LUM_V16_PATH)
// The first hit is the byte of c or the terminator, which is the byte of c
// when c is 0.
char *hit(const char *p, char c) noexcept
{
    return *p == c ? const_cast<char *>(p) : nullptr;
}

// SSE2 or NEON. A byte of x is zero exactly where x holds c or the NUL:
// min(x ^ c, x).
[[gnu::always_inline]] inline std::uint64_t stops16(const char *block, lum_v16 sought) noexcept
{
    lum_v16 const x = lum_load16(block);
    return lum_mask16(lum_eq16(lum_min16(lum_xor16(x, sought), x), lum_zero16()));
}

[[gnu::noinline]] __attribute__((no_sanitize("address"))) char *strchr_v16(const char *s,
                                                                           char c) noexcept
{
    lum_v16 const sought = lum_splat16(static_cast<unsigned char>(c));
    const char *block = lum_align_down<lum_v16_size>(s);
    std::uint64_t mask = lum_skip16(stops16(block, sought), s - block);
    if (mask != 0)
        return hit(s + lum_first16(mask), c);
    for (;;) {
        block += lum_v16_size;
        mask = stops16(block, sought);
        if (mask != 0)
            return hit(block + lum_first16(mask), c);
    }
}
#endif

#if defined(LUM_X86_64_PATHS)
constexpr std::size_t avx2_step = 4 * lum_avx2_size;

[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i holes(const char *block,
                                                                            __m256i sought) noexcept
{
    __m256i const x = lum_load32(block);
    return _mm256_min_epu8(_mm256_xor_si256(x, sought), x);
}

// As the 16-byte path, four vectors a step once the scan reaches a boundary of four.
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
#endif

} // namespace

// Every path is out of line, so that the choice among them saves no registers.
char *lum_strchr(const char *s, int c) noexcept
{
    lum_path const path = lum_current_path();
    if (path == lum_path::portable)
        return strchr_bytes(s, c);
    // No byte read as a plain char equals a c out of its range.
    if (c < CHAR_MIN || c > CHAR_MAX)
        return nullptr;
#if defined(LUM_X86_64_PATHS)
    if (path == lum_path::avx2)
        return strchr_avx2(s, static_cast<char>(c));
#endif
#if defined(LUM_V16_PATH)
    return strchr_v16(s, static_cast<char>(c));
#else
    return strchr_bytes(s, c);
#endif
}
