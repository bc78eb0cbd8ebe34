// lum_memset: writes the low byte of c into the len bytes from b on and
// returns b.
//
// The vector paths store both ends of the block unaligned and the aligned
// vectors between them; a fill up to two vectors long is only its two ends.

#include <cstdint>

#include "liblum.h"
#include "lum_simd.h"

namespace {

void fill_bytes(unsigned char *bytes, unsigned char byte, std::size_t len) noexcept
{
    for (std::size_t i = 0; i < len; i++)
        bytes[i] = byte;
}

// The longest fill that is only its two ends, on every path.
constexpr std::size_t short_fill = 16;

// Up to 16 bytes: the two ends, which overlap when len is not a piece's size.
void fill_short(unsigned char *bytes, unsigned char byte, std::size_t len) noexcept
{
    std::uint64_t const pattern = 0x0101010101010101U * byte;
    if (len >= 8) {
        lum_store8(bytes, pattern);
        lum_store8(bytes + len - 8, pattern);
    } else if (len >= 4) {
        lum_store4(bytes, static_cast<std::uint32_t>(pattern));
        lum_store4(bytes + len - 4, static_cast<std::uint32_t>(pattern));
    } else if (len >= 2) {
        lum_store2(bytes, static_cast<std::uint16_t>(pattern));
        lum_store2(bytes + len - 2, static_cast<std::uint16_t>(pattern));
    } else if (len == 1) {
        bytes[0] = byte;
    }
}

#if defined(LUM_V16_PATH)
// Past 16 bytes, with SSE2 or NEON.
void fill_v16(unsigned char *bytes, unsigned char byte, std::size_t len) noexcept
{
    constexpr std::size_t v = lum_v16_size;
    lum_v16 const pattern = lum_splat16(byte);
    lum_storeu16(bytes, pattern);
    for (std::size_t i = v - lum_address(bytes) % v; i < len - v; i += v)
        lum_store16(bytes + i, pattern);
    lum_storeu16(bytes + len - v, pattern);
}
#endif

#if defined(LUM_X86_64_PATHS)
__attribute__((target("avx2"))) void store32(unsigned char *p, __m256i v) noexcept
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

__attribute__((target("avx2"))) void store32_aligned(unsigned char *p, __m256i v) noexcept
{
    _mm256_store_si256(reinterpret_cast<__m256i *>(p), v);
}

constexpr std::size_t avx2_step = 4 * lum_avx2_size;

// Past four vectors, four aligned ones a step and the last four unaligned.
__attribute__((target("avx2"))) void fill_long(unsigned char *bytes, __m256i pattern,
                                               std::size_t len) noexcept
{
    constexpr std::size_t v = lum_avx2_size;
    store32(bytes, pattern);
    for (std::size_t i = v - lum_address(bytes) % v; len - i > avx2_step; i += avx2_step) {
        store32_aligned(bytes + i, pattern);
        store32_aligned(bytes + i + v, pattern);
        store32_aligned(bytes + i + 2 * v, pattern);
        store32_aligned(bytes + i + 3 * v, pattern);
    }
    store32(bytes + len - 4 * v, pattern);
    store32(bytes + len - 3 * v, pattern);
    store32(bytes + len - 2 * v, pattern);
    store32(bytes + len - v, pattern);
}

// Past 16 bytes.
__attribute__((target("avx2"))) void fill_avx2(unsigned char *bytes, unsigned char byte,
                                               std::size_t len) noexcept
{
    constexpr std::size_t v = lum_avx2_size;
    if (len <= v) {
        lum_v16 const half = lum_splat16(byte);
        lum_storeu16(bytes, half);
        lum_storeu16(bytes + len - v / 2, half);
        return;
    }
    __m256i const pattern = _mm256_set1_epi8(static_cast<char>(byte));
    if (len <= 2 * v) {
        store32(bytes, pattern);
        store32(bytes + len - v, pattern);
    } else if (len <= 4 * v) {
        store32(bytes, pattern);
        store32(bytes + v, pattern);
        store32(bytes + len - 2 * v, pattern);
        store32(bytes + len - v, pattern);
    } else {
        fill_long(bytes, pattern, len);
    }
}
#endif

// Past 16 bytes, on the chosen path. Kept out of line, so that a short fill
// saves no registers for it.
[[gnu::noinline]] void *fill_chosen(void *b, unsigned char byte, std::size_t len) noexcept
{
    auto *bytes = static_cast<unsigned char *>(b);
    switch (lum_current_path()) {
#if defined(LUM_X86_64_PATHS)
    case lum_path::avx2:
        fill_avx2(bytes, byte, len);
        break;
#endif
#if defined(LUM_V16_PATH)
    case lum_path::sse2:
    case lum_path::neon:
        fill_v16(bytes, byte, len);
        break;
#endif
    default:
        fill_bytes(bytes, byte, len);
        break;
    }
    return b;
}

} // namespace

void *lum_memset(void *b, int c, std::size_t len) noexcept
{
    auto const byte = static_cast<unsigned char>(c);
    // The ends of a short fill are plain stores, the same on every path.
    if (len <= short_fill) {
        fill_short(static_cast<unsigned char *>(b), byte, len);
        return b;
    }
    return fill_chosen(b, byte, len);
}
