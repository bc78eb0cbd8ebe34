// lum_putchar_fd: writes the byte c on fd with one write call. Returns 1 when
// the byte went out, 0 when the call failed (errno says why); nothing is
// retried.

#include <unistd.h>

#include "liblum.h"

int lum_putchar_fd(char c, int fd) noexcept
{
    return write(fd, &c, 1) == 1 ? 1 : 0;
}
