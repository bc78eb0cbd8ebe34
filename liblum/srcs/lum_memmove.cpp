// lum_memmove: copies len bytes from src to dst and returns dst. The areas may
// overlap: the copy runs upward when dst lies below src and downward when it
// lies above, so every byte is read before the copy can overwrite it.
//
// The vector paths load both ends of the block before they store anything and
// store them last, so the loop between them stores aligned vectors and needs
// no byte steps; a copy up to two vectors long is only its two ends.

#include <cstdint>

#include "liblum.h"
#include "lum_simd.h"

namespace {

// A word that may alias any object and stand at any address.
using word = lum_piece8;

// Each word is read whole before it is written, so a destination that
// overlaps the source from below never overwrites a byte still to be read.
void copy_upward(unsigned char *dst, const unsigned char *src, std::size_t len) noexcept
{
    std::size_t i = 0;
    for (; len - i >= sizeof(word); i += sizeof(word))
        *reinterpret_cast<word *>(dst + i) = *reinterpret_cast<const word *>(src + i);
    for (; i < len; i++)
        dst[i] = src[i];
}

// The mirror image: from the last byte down, for a destination above the source.
void copy_downward(unsigned char *dst, const unsigned char *src, std::size_t len) noexcept
{
    std::size_t i = len;
    for (; i >= sizeof(word); i -= sizeof(word))
        *reinterpret_cast<word *>(dst + i - sizeof(word)) =
            *reinterpret_cast<const word *>(src + i - sizeof(word));
    for (; i > 0; i--)
        dst[i - 1] = src[i - 1];
}

void copy_words(unsigned char *dst, const unsigned char *src, std::size_t len) noexcept
{
    // Addresses of unrelated blocks are only ordered as integers.
    if (lum_address(dst) < lum_address(src))
        copy_upward(dst, src, len);
    else if (lum_address(dst) > lum_address(src))
        copy_downward(dst, src, len);
}

#if defined(LUM_V16_PATH)
// Up to 16 bytes, in either direction: both ends are loaded before either is
// stored.
void copy_short(unsigned char *dst, const unsigned char *src, std::size_t len) noexcept
{
    if (len >= 8) {
        std::uint64_t const first = lum_load8(src);
        std::uint64_t const last = lum_load8(src + len - 8);
        lum_store8(dst, first);
        lum_store8(dst + len - 8, last);
    } else if (len >= 4) {
        std::uint32_t const first = lum_load4(src);
        std::uint32_t const last = lum_load4(src + len - 4);
        lum_store4(dst, first);
        lum_store4(dst + len - 4, last);
    } else if (len >= 2) {
        std::uint16_t const first = lum_load2(src);
        std::uint16_t const last = lum_load2(src + len - 2);
        lum_store2(dst, first);
        lum_store2(dst + len - 2, last);
    } else if (len == 1) {
        dst[0] = src[0];
    }
}

// Whether a copy from the lowest byte up reads every byte before it is
// overwritten: dst lies below src, or the areas are apart.
bool upward_is_safe(const unsigned char *dst, const unsigned char *src, std::size_t len) noexcept
{
    return lum_address(dst) - lum_address(src) >= len;
}

// SSE2 or NEON.
void copy_v16(unsigned char *dst, const unsigned char *src, std::size_t len) noexcept
{
    constexpr std::size_t v = lum_v16_size;
    if (len <= v) {
        copy_short(dst, src, len);
        return;
    }
    lum_v16 const first = lum_loadu16(src);
    lum_v16 const last = lum_loadu16(src + len - v);
    if (upward_is_safe(dst, src, len)) {
        for (std::size_t i = v - lum_address(dst) % v; i < len - v; i += v)
            lum_store16(dst + i, lum_loadu16(src + i));
    } else {
        for (std::size_t end = len - lum_address(dst + len) % v; end > v; end -= v)
            lum_store16(dst + end - v, lum_loadu16(src + end - v));
    }
    lum_storeu16(dst, first);
    lum_storeu16(dst + len - v, last);
}
#endif

#if defined(LUM_X86_64_PATHS)
__attribute__((target("avx2"))) __m256i load32(const unsigned char *p) noexcept
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("avx2"))) void store32(unsigned char *p, __m256i v) noexcept
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

__attribute__((target("avx2"))) void store32_aligned(unsigned char *p, __m256i v) noexcept
{
    _mm256_store_si256(reinterpret_cast<__m256i *>(p), v);
}

constexpr std::size_t avx2_step = 4 * lum_avx2_size;

// Four vectors from src + at to dst + at, all loaded before any is stored.
__attribute__((target("avx2"))) void copy_step(unsigned char *dst, const unsigned char *src,
                                               std::size_t at) noexcept
{
    __m256i const a = load32(src + at);
    __m256i const b = load32(src + at + 32);
    __m256i const c = load32(src + at + 64);
    __m256i const d = load32(src + at + 96);
    store32_aligned(dst + at, a);
    store32_aligned(dst + at + 32, b);
    store32_aligned(dst + at + 64, c);
    store32_aligned(dst + at + 96, d);
}

// Upward, the first vector and the last four are kept for the end.
__attribute__((target("avx2"))) void copy_long_upward(unsigned char *dst, const unsigned char *src,
                                                      std::size_t len) noexcept
{
    constexpr std::size_t v = lum_avx2_size;
    __m256i const first = load32(src);
    __m256i const last0 = load32(src + len - 4 * v);
    __m256i const last1 = load32(src + len - 3 * v);
    __m256i const last2 = load32(src + len - 2 * v);
    __m256i const last3 = load32(src + len - v);
    for (std::size_t i = v - lum_address(dst) % v; len - i > avx2_step; i += avx2_step)
        copy_step(dst, src, i);
    store32(dst + len - 4 * v, last0);
    store32(dst + len - 3 * v, last1);
    store32(dst + len - 2 * v, last2);
    store32(dst + len - v, last3);
    store32(dst, first);
}

// Downward, the mirror image: the first four vectors and the last are kept.
__attribute__((target("avx2"))) void
copy_long_downward(unsigned char *dst, const unsigned char *src, std::size_t len) noexcept
{
    constexpr std::size_t v = lum_avx2_size;
    __m256i const first0 = load32(src);
    __m256i const first1 = load32(src + v);
    __m256i const first2 = load32(src + 2 * v);
    __m256i const first3 = load32(src + 3 * v);
    __m256i const last = load32(src + len - v);
    for (std::size_t end = len - lum_address(dst + len) % v; end > avx2_step; end -= avx2_step)
        copy_step(dst, src, end - avx2_step);
    store32(dst, first0);
    store32(dst + v, first1);
    store32(dst + 2 * v, first2);
    store32(dst + 3 * v, first3);
    store32(dst + len - v, last);
}

__attribute__((target("avx2"))) void copy_avx2(unsigned char *dst, const unsigned char *src,
                                               std::size_t len) noexcept
{
    constexpr std::size_t v = lum_avx2_size;
    if (len <= v / 2) {
        copy_short(dst, src, len);
    } else if (len <= v) {
        lum_v16 const first = lum_loadu16(src);
        lum_v16 const last = lum_loadu16(src + len - v / 2);
        lum_storeu16(dst, first);
        lum_storeu16(dst + len - v / 2, last);
    } else if (len <= 2 * v) {
        __m256i const first = load32(src);
        __m256i const last = load32(src + len - v);
        store32(dst, first);
        store32(dst + len - v, last);
    } else if (len <= 4 * v) {
        __m256i const first0 = load32(src);
        __m256i const first1 = load32(src + v);
        __m256i const last0 = load32(src + len - 2 * v);
        __m256i const last1 = load32(src + len - v);
        store32(dst, first0);
        store32(dst + v, first1);
        store32(dst + len - 2 * v, last0);
        store32(dst + len - v, last1);
    } else if (upward_is_safe(dst, src, len)) {
        copy_long_upward(dst, src, len);
    } else {
        copy_long_downward(dst, src, len);
    }
}
#endif

} // namespace

void *lum_memmove(void *dst, const void *src, std::size_t len) noexcept
{
    auto *to = static_cast<unsigned char *>(dst);
    const auto *from = static_cast<const unsigned char *>(src);
    if (to == from)
        return dst;
    switch (lum_current_path()) {
#if defined(LUM_X86_64_PATHS)
    case lum_path::avx2:
        copy_avx2(to, from, len);
        break;
#endif
#if defined(LUM_V16_PATH)
    case lum_path::sse2:
    case lum_path::neon:
        copy_v16(to, from, len);
        break;
#endif
    default:
        copy_words(to, from, len);
        break;
    }
    return dst;
}
