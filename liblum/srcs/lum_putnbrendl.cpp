// lum_putnbrendl: writes the decimal text of n and then a newline on standard
// output, one write call per byte.

#include <unistd.h>

#include "liblum.h"

void lum_putnbrendl(int n) noexcept
{
    lum_putnbrendl_fd(n, STDOUT_FILENO);
}
