// lum_putnbrendl: writes the decimal text of n and then a newline on standard
// output, one write call per byte. 1 when every byte went out, 0 otherwise.

#include <unistd.h>

#include "liblum.h"

int lum_putnbrendl(int n) noexcept
{
    return lum_putnbrendl_fd(n, STDOUT_FILENO);
}
