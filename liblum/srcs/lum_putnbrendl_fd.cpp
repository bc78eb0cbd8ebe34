// lum_putnbrendl_fd: writes the decimal text of n and then a newline on fd,
// one write call per byte. 1 when every byte went out, 0 otherwise.

#include "liblum.h"

int lum_putnbrendl_fd(int n, int fd) noexcept
{
    int const digits = lum_putnbr_fd(n, fd);
    return digits & lum_putchar_fd('\n', fd);
}
