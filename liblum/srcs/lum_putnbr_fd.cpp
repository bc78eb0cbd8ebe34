// lum_putnbr_fd: writes the decimal text of n on fd, one write call per byte: a
// '-' for a negative value, then the digits. The value is widened to 64 bits
// before it is negated, so the smallest int is written correctly. A failed
// write loses its byte only; the result is 1 when every byte went out, 0
// otherwise.

#include <cstdint>

#include "liblum.h"

int lum_putnbr_fd(int n, int fd) noexcept
{
    std::int64_t value = n;
    int written = 1;
    if (value < 0) {
        written &= lum_putchar_fd('-', fd);
        value = -value;
    }
    if (value > 9)
        written &= lum_putnbr_fd(static_cast<int>(value / 10), fd);
    written &= lum_putchar_fd(static_cast<char>('0' + value % 10), fd);
    return written;
}
