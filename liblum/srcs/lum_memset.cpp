// lum_memset: writes the low byte of c into the len bytes from b on, first to
// last, and returns b.

#include "liblum.h"

void *lum_memset(void *b, int c, std::size_t len) noexcept
{
    auto *bytes = static_cast<unsigned char *>(b);
    for (std::size_t i = 0; i < len; i++)
        bytes[i] = static_cast<unsigned char>(c);
    return b;
}
