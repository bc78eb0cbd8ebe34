#ifndef LUM_SIMD_H
#define LUM_SIMD_H

// Internals of the primitives that scan or copy many bytes a step: which path
// they take, and the vector helpers they share. Not part of the interface.
//
// Every primitive has a portable path, in plain C++. On x86-64 it has two
// vector paths: SSE2, which every x86-64 processor has, and AVX2, taken only
// when the processor reports it. On little-endian aarch64 it has a NEON path,
// which every ARMv8-A processor has. SSE2 and NEON share one algorithm over
// 16-byte vectors, written with the lum_v16 helpers below. Every other target
// takes the portable path. The choice is made once per process and kept;
// tests and benchmarks may force a path.
//
// A scan that reads past the end of a text reads whole aligned vectors only:
// an aligned block never straddles a page boundary, so a vector that holds one
// byte of the text lies wholly on a mapped page.

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define LUM_X86_64_PATHS 1
#define LUM_V16_PATH 1
#elif defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define LUM_NEON_PATH 1
#define LUM_V16_PATH 1
#endif

// Every target names every path; lum_path_available says which it has.
enum class lum_path : int { unchosen, portable, sse2, avx2, neon };

static_assert(std::atomic<lum_path>::is_always_lock_free);

// The path every primitive takes; unchosen until the first call asks.
extern std::atomic<lum_path> lum_chosen_path;

// Chooses the processor's best path, keeps it and returns it.
[[nodiscard]] lum_path lum_choose_path() noexcept;

[[nodiscard]] inline lum_path lum_current_path() noexcept
{
    lum_path const path = lum_chosen_path.load(std::memory_order_relaxed);
    return path != lum_path::unchosen ? path : lum_choose_path();
}

// Whether this processor can take path.
[[nodiscard]] bool lum_path_available(lum_path path) noexcept;

// Makes every primitive take path from now on, which must be available;
// unchosen goes back to the processor's best.
void lum_force_path(lum_path path) noexcept;

// The smallest page of Linux on every target: 4 KiB.
constexpr std::size_t lum_page_size = 4096;

[[nodiscard]] inline std::uintptr_t lum_address(const void *p) noexcept
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// The start of the aligned block of the given size that holds p.
template <std::size_t alignment>
[[nodiscard]] inline const char *lum_align_down(const char *p) noexcept
{
    static_assert((alignment & (alignment - 1)) == 0);
    return p - (lum_address(p) & (alignment - 1));
}

// How many bytes from p on lie on p's page.
[[nodiscard]] inline std::size_t lum_to_page_end(const void *p) noexcept
{
    return lum_page_size - (lum_address(p) & (lum_page_size - 1));
}

// Pieces of 2, 4 and 8 bytes that may alias any object and stand at any
// address, for the ends of short copies and fills. They are typedefs because
// clang ignores these attributes on an alias declared with using.
// NOLINTBEGIN(modernize-use-using)
typedef std::uint16_t lum_piece2 __attribute__((__may_alias__, __aligned__(1)));
typedef std::uint32_t lum_piece4 __attribute__((__may_alias__, __aligned__(1)));
typedef std::uint64_t lum_piece8 __attribute__((__may_alias__, __aligned__(1)));
// NOLINTEND(modernize-use-using)

// Loads and stores of the pieces. Not templates: a template argument drops the
// attributes of the typedef.
[[nodiscard]] inline std::uint16_t lum_load2(const unsigned char *p) noexcept
{
    return *reinterpret_cast<const lum_piece2 *>(p);
}

[[nodiscard]] inline std::uint32_t lum_load4(const unsigned char *p) noexcept
{
    return *reinterpret_cast<const lum_piece4 *>(p);
}

[[nodiscard]] inline std::uint64_t lum_load8(const unsigned char *p) noexcept
{
    return *reinterpret_cast<const lum_piece8 *>(p);
}

inline void lum_store2(unsigned char *p, std::uint16_t value) noexcept
{
    *reinterpret_cast<lum_piece2 *>(p) = value;
}

inline void lum_store4(unsigned char *p, std::uint32_t value) noexcept
{
    *reinterpret_cast<lum_piece4 *>(p) = value;
}

inline void lum_store8(unsigned char *p, std::uint64_t value) noexcept
{
    *reinterpret_cast<lum_piece8 *>(p) = value;
}

#if defined(LUM_V16_PATH)

// 16-byte vectors, the same operations on SSE2 and NEON. A comparison sets
// every bit of the bytes that compare equal; lum_mask16 turns that into
// lum_mask16_bits bits per byte, the first byte lowest, so that the first
// byte set is lum_first16 of the mask and the bytes before an offset n are
// shifted out by lum_skip16. Each helper is inlined always, so that a caller
// that AddressSanitizer must not check does its own loads.
constexpr std::size_t lum_v16_size = 16;

#if defined(LUM_X86_64_PATHS)
using lum_v16 = __m128i;
constexpr unsigned lum_mask16_bits = 1;

[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_load16(const void *p) noexcept
{
    return _mm_load_si128(static_cast<const __m128i *>(p));
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_loadu16(const void *p) noexcept
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
[[gnu::always_inline]] inline void lum_store16(void *p, lum_v16 v) noexcept
{
    _mm_store_si128(static_cast<__m128i *>(p), v);
}
[[gnu::always_inline]] inline void lum_storeu16(void *p, lum_v16 v) noexcept
{
    _mm_storeu_si128(static_cast<__m128i *>(p), v);
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_splat16(unsigned char byte) noexcept
{
    return _mm_set1_epi8(static_cast<char>(byte));
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_zero16() noexcept
{
    return _mm_setzero_si128();
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_eq16(lum_v16 a, lum_v16 b) noexcept
{
    return _mm_cmpeq_epi8(a, b);
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_min16(lum_v16 a, lum_v16 b) noexcept
{
    return _mm_min_epu8(a, b);
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_xor16(lum_v16 a, lum_v16 b) noexcept
{
    return _mm_xor_si128(a, b);
}
[[nodiscard]] [[gnu::always_inline]] inline std::uint64_t lum_mask16(lum_v16 v) noexcept
{
    return static_cast<unsigned>(_mm_movemask_epi8(v));
}
#else
using lum_v16 = uint8x16_t;
// NEON has no byte mask: narrowing each 16-bit lane by 4 bits keeps four bits
// of each byte, a 64-bit mask.
constexpr unsigned lum_mask16_bits = 4;

[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_load16(const void *p) noexcept
{
    return vld1q_u8(static_cast<const std::uint8_t *>(p));
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_loadu16(const void *p) noexcept
{
    return vld1q_u8(static_cast<const std::uint8_t *>(p));
}
[[gnu::always_inline]] inline void lum_store16(void *p, lum_v16 v) noexcept
{
    vst1q_u8(static_cast<std::uint8_t *>(p), v);
}
[[gnu::always_inline]] inline void lum_storeu16(void *p, lum_v16 v) noexcept
{
    vst1q_u8(static_cast<std::uint8_t *>(p), v);
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_splat16(unsigned char byte) noexcept
{
    return vdupq_n_u8(byte);
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_zero16() noexcept
{
    return vdupq_n_u8(0);
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_eq16(lum_v16 a, lum_v16 b) noexcept
{
    return vceqq_u8(a, b);
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_min16(lum_v16 a, lum_v16 b) noexcept
{
    return vminq_u8(a, b);
}
[[nodiscard]] [[gnu::always_inline]] inline lum_v16 lum_xor16(lum_v16 a, lum_v16 b) noexcept
{
    return veorq_u8(a, b);
}
[[nodiscard]] [[gnu::always_inline]] inline std::uint64_t lum_mask16(lum_v16 v) noexcept
{
    uint8x8_t const narrowed = vshrn_n_u16(vreinterpretq_u16_u8(v), 4);
    return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
}
#endif

// The index of the first byte set in mask, which is not 0.
[[nodiscard]] inline std::size_t lum_first16(std::uint64_t mask) noexcept
{
    return static_cast<std::size_t>(__builtin_ctzll(mask)) / lum_mask16_bits;
}

// mask without its first n bytes, n below 16.
[[nodiscard]] inline std::uint64_t lum_skip16(std::uint64_t mask, std::ptrdiff_t n) noexcept
{
    return mask >> (static_cast<unsigned>(n) * lum_mask16_bits);
}

#endif

#if defined(LUM_X86_64_PATHS)

constexpr std::size_t lum_avx2_size = sizeof(__m256i);

// One bit per byte of v, set where the byte's high bit is: after a byte-wise
// comparison, set where the bytes compared equal.
[[nodiscard]] __attribute__((target("avx2"))) inline unsigned lum_mask(__m256i v) noexcept
{
    return static_cast<unsigned>(_mm256_movemask_epi8(v));
}

[[nodiscard]] [[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i
lum_load32(const char *p) noexcept
{
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
}

// The index of the lowest set bit; mask is not 0.
[[nodiscard]] inline std::size_t lum_first(unsigned mask) noexcept
{
    return static_cast<std::size_t>(__builtin_ctz(mask));
}

#endif

#endif
