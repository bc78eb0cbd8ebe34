// lum_bzero: writes zero into the n bytes from s on; nothing when n is 0.

#include "liblum.h"

void lum_bzero(void *s, std::size_t n) noexcept
{
    lum_memset(s, 0, n);
}
