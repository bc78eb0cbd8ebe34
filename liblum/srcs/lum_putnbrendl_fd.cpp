// lum_putnbrendl_fd: writes the decimal text of n and then a newline on fd,
// one write call per byte.

#include "liblum.h"

void lum_putnbrendl_fd(int n, int fd) noexcept
{
    lum_putnbr_fd(n, fd);
    lum_putchar_fd('\n', fd);
}
