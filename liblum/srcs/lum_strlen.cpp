// lum_strlen: returns the number of bytes before the first NUL of str.
//
// Once str is walked to a word boundary, the text is scanned a word at a time.
// The word that holds the terminator may reach past the end of the text, but
// an aligned word never straddles a page, so that load cannot fault; it is the
// one read AddressSanitizer must not check.

#include <cstdint>

#include "liblum.h"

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

} // namespace

__attribute__((no_sanitize("address"))) std::size_t lum_strlen(const char *str) noexcept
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
