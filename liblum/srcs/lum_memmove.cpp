// lum_memmove: copies len bytes from src to dst and returns dst. The areas may
// overlap: the copy runs upward when dst lies below src and downward when it
// lies above, so every byte is read before the copy can overwrite it.

#include <cstdint>

#include "liblum.h"

namespace {

// A word that may alias any object and stand at any address. It is a typedef
// because clang ignores these attributes on an alias declared with using.
// NOLINTNEXTLINE(modernize-use-using)
typedef std::uint64_t word __attribute__((__may_alias__, __aligned__(1)));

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

} // namespace

void *lum_memmove(void *dst, const void *src, std::size_t len) noexcept
{
    auto *to = static_cast<unsigned char *>(dst);
    const auto *from = static_cast<const unsigned char *>(src);
    // Addresses of unrelated blocks are only ordered as integers.
    auto const to_address = reinterpret_cast<std::uintptr_t>(to);
    auto const from_address = reinterpret_cast<std::uintptr_t>(from);
    if (to_address < from_address)
        copy_upward(to, from, len);
    else if (to_address > from_address)
        copy_downward(to, from, len);
    return dst;
}
