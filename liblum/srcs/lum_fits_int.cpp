// lum_fits_int: returns 1 when the decimal integer that lum_atoi reads at the
// start of str lies in the int range, so that lum_atoi returns it as it is;
// 0 when lum_atoi would wrap it around. A text without digits reads as 0 and
// gives 1.

#include <climits>
#include <cstdint>

#include "liblum.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

int lum_fits_int(const char *str) noexcept
{
    while (is_blank(*str))
        str++;
    bool const negative = *str == '-';
    if (*str == '-' || *str == '+')
        str++;
    std::int64_t const limit = negative ? -std::int64_t{INT_MIN} : INT_MAX;
    std::int64_t value = 0;
    for (; is_digit(*str); str++) {
        value = value * 10 + (*str - '0');
        if (value > limit)
            return 0;
    }
    return 1;
}
