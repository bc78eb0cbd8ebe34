// lum_fits_int: returns 1 when the decimal integer that lum_atoi reads at the
// start of str lies in the int range, so that lum_atoi returns it as it is;
// 0 when lum_atoi would wrap it around. A text without digits reads as 0 and
// gives 1.

#include <climits>
#include <cstdint>

#include "liblum.h"
#include "lum_scan_decimal.h"

int lum_fits_int(const char *str) noexcept
{
    return scan_decimal(str, INT_MAX, -std::int64_t{INT_MIN}).past_limit ? 0 : 1;
}
