#ifndef LUM_SCAN_DECIMAL_H
#define LUM_SCAN_DECIMAL_H

// The reading of a decimal integer that lum_atoi and lum_fits_int share:
// blanks (the space and '\t' to '\r') are skipped, one sign is taken, and
// digits are read up to the first other byte. Internal to the library: its
// functions have internal linkage and add no symbol to the archive.

#include <cstdint>

struct s_decimal {
    bool negative;
    // The digits' value, while it stays within the limit.
    std::int64_t value;
    // Whether a digit took the value past the limit; reading stopped there.
    bool past_limit;
};
using t_decimal = s_decimal;

static inline bool is_blank(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static inline bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Reads the integer at the start of str, stopping at the first digit that
// would take its magnitude past limit_if_positive, or past limit_if_negative
// after a '-'. Both limits are at most INT64_MAX; nothing overflows.
[[nodiscard]] static inline t_decimal scan_decimal(const char *str, std::int64_t limit_if_positive,
                                                   std::int64_t limit_if_negative) noexcept
{
    while (is_blank(*str))
        str++;
    t_decimal read = {*str == '-', 0, false};
    if (*str == '-' || *str == '+')
        str++;
    std::int64_t const limit = read.negative ? limit_if_negative : limit_if_positive;
    for (; is_digit(*str); str++) {
        int const digit = *str - '0';
        if (read.value > (limit - digit) / 10) {
            read.past_limit = true;
            break;
        }
        read.value = read.value * 10 + digit;
    }
    return read;
}

#endif
