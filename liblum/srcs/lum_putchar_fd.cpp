// lum_putchar_fd: writes the byte c on fd with one write call. A failed write
// loses the byte; nothing is retried or reported.

#include <unistd.h>

#include "liblum.h"

void lum_putchar_fd(char c, int fd) noexcept
{
    [[maybe_unused]] ssize_t const written = write(fd, &c, 1);
}
