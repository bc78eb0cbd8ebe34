#ifndef LUM_SIMD_H
#define LUM_SIMD_H

// Internals of the primitives that scan or copy many bytes a step: which path
// they take, and the vector helpers they share. Not part of the interface.
//
// Every primitive has a portable path, in plain C++, and two x86-64 paths: SSE2,
// which every x86-64 processor has, and AVX2, taken only when the processor
// reports it. The choice is made once per process and kept; tests and
// benchmarks may force a path.
//
// A scan that reads past the end of a text reads whole aligned vectors only:
// an aligned block never straddles a page boundary, so a vector that holds one
// byte of the text lies wholly on a mapped page.

#include <immintrin.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#if !defined(__x86_64__)
#error "liblum's vector paths are written for x86-64"
#endif

enum class lum_path : int { unchosen, portable, sse2, avx2 };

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

// The smallest page of x86-64.
constexpr std::size_t lum_page_size = 4096;

constexpr std::size_t lum_sse2_size = sizeof(__m128i);
constexpr std::size_t lum_avx2_size = sizeof(__m256i);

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

// One bit per byte of v, set where the byte's high bit is: after a byte-wise
// comparison, set where the bytes compared equal.
[[nodiscard]] inline unsigned lum_mask(__m128i v) noexcept
{
    return static_cast<unsigned>(_mm_movemask_epi8(v));
}

[[nodiscard]] __attribute__((target("avx2"))) inline unsigned lum_mask(__m256i v) noexcept
{
    return static_cast<unsigned>(_mm256_movemask_epi8(v));
}

// Loads of the aligned vector at p. Inlined always, so that a caller that
// AddressSanitizer must not check does its own loads.
[[nodiscard]] [[gnu::always_inline]] inline __m128i lum_load16(const char *p) noexcept
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
}

[[nodiscard]] [[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i
lum_load32(const char *p) noexcept
{
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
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

// The index of the lowest set bit; mask is not 0.
[[nodiscard]] inline std::size_t lum_first(unsigned mask) noexcept
{
    return static_cast<std::size_t>(__builtin_ctz(mask));
}

#endif
