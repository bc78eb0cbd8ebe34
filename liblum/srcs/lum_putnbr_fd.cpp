// lum_putnbr_fd: writes the decimal text of n on fd, one write call per byte: a
// '-' for a negative value, then the digits. The value is widened before it is
// negated, so the smallest int is written correctly.

#include "liblum.h"

void lum_putnbr_fd(int n, int fd) noexcept
{
    long value = n;
    if (value < 0) {
        lum_putchar_fd('-', fd);
        value = -value;
    }
    if (value > 9)
        lum_putnbr_fd(static_cast<int>(value / 10), fd);
    lum_putchar_fd(static_cast<char>('0' + value % 10), fd);
}
