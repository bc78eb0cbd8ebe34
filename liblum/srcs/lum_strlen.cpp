// lum_strlen: returns the number of bytes before the first NUL of str.
//
// Each path walks the aligned blocks that hold the text. The block that holds
// the terminator may reach past the end of the text, but an aligned block never
// straddles a page, so that load cannot fault; these are the reads that
// AddressSanitizer must not check.

#include <cstdint>

#include "liblum.h"
#include "lum_simd.h"

namespace {

// A word that may alias any object. It is a typedef because clang ignores the
// attribute on an alias declared with using.
// NOLINTNEXTLINE(modernize-use-using)
typedef std::uint64_t word __attribute__((__may_alias__));

constexpr word low_bits = 0x0101010101010101;
constexpr word high_bits = 0x8080808080808080;

// True exactly when some byte of w is zero: subtracting 1 from each byte sets
// its high bit only by a borrow out of a zero byte or from a byte that had the
// high bit set already, and the second case is masked out by ~w.
constexpr bool has_zero_byte(word w)
{
    return ((w - low_bits) & ~w & high_bits) != 0;
}

// Once str is walked to a word boundary, a word at a time.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) std::size_t
strlen_words(const char *str) noexcept
{
    const char *p = str;
    for (; reinterpret_cast<std::uintptr_t>(p) % sizeof(word) != 0; p++)
        if (*p == '\0')
            return static_cast<std::size_t>(p - str);
    const word *w = reinterpret_cast<const word *>(p);
    while (!has_zero_byte(*w))
        w++;
    for (p = reinterpret_cast<const char *>(w); *p != '\0'; p++)
        continue;
    return static_cast<std::size_t>(p - str);
}

#if defined(LUM_V16_PATH)
// SSE2 or NEON. The bytes of the block before str are shifted out of the first
// mask.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) std::size_t
strlen_v16(const char *str) noexcept
{
    lum_v16 const zero = lum_zero16();
    const char *block = lum_align_down<lum_v16_size>(str);
    std::uint64_t mask = lum_skip16(lum_mask16(lum_eq16(lum_load16(block), zero)), str - block);
    if (mask != 0)
        return lum_first16(mask);
    for (;;) {
        block += lum_v16_size;
        mask = lum_mask16(lum_eq16(lum_load16(block), zero));
        if (mask != 0)
            return static_cast<std::size_t>(block - str) + lum_first16(mask);
    }
}
#endif

#if defined(LUM_X86_64_PATHS)
// Four vectors a step once the scan reaches a boundary of four: the smallest
// byte of the four is zero when any of them holds a NUL.
constexpr std::size_t avx2_step = 4 * lum_avx2_size;

[[gnu::noinline]] __attribute__((no_sanitize("address"), target("avx2"))) std::size_t
strlen_avx2(const char *str) noexcept
{
    __m256i const zero = _mm256_setzero_si256();
    const char *block = lum_align_down<lum_avx2_size>(str);
    unsigned mask = lum_mask(_mm256_cmpeq_epi8(lum_load32(block), zero)) >> (str - block);
    if (mask != 0)
        return lum_first(mask);
    for (block += lum_avx2_size; lum_address(block) % avx2_step != 0; block += lum_avx2_size) {
        mask = lum_mask(_mm256_cmpeq_epi8(lum_load32(block), zero));
        if (mask != 0)
            return static_cast<std::size_t>(block - str) + lum_first(mask);
    }
    for (;; block += avx2_step) {
        __m256i const low = _mm256_min_epu8(lum_load32(block), lum_load32(block + 32));
        __m256i const high = _mm256_min_epu8(lum_load32(block + 64), lum_load32(block + 96));
        if (lum_mask(_mm256_cmpeq_epi8(_mm256_min_epu8(low, high), zero)) != 0)
            break;
    }
    for (;; block += lum_avx2_size) {
        mask = lum_mask(_mm256_cmpeq_epi8(lum_load32(block), zero));
        if (mask != 0)
            return static_cast<std::size_t>(block - str) + lum_first(mask);
    }
}
#endif

} // namespace

// Every path is out of line, so that the choice among them saves no registers.
std::size_t lum_strlen(const char *str) noexcept
{
    switch (lum_current_path()) {
#if defined(LUM_X86_64_PATHS)
    case lum_path::avx2:
        return strlen_avx2(str);
#endif
#if defined(LUM_V16_PATH)
    case lum_path::sse2:
    case lum_path::neon:
        return strlen_v16(str);
#endif
    default:
        return strlen_words(str);
    }
}
