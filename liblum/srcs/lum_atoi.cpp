// lum_atoi: reads the decimal integer at the start of str: blanks (the space
// and '\t' to '\r') are skipped, one sign is accepted, and digits are read up
// to the first other byte. Returns the low 32 bits of the value, so numbers
// beyond the int range wrap. A digit that meets a value above
// 922337203685477579 stops the reading: the result is then -1 for a number
// without '-' and 0 for one with it.

#include <cstdint>

#include "liblum.h"

namespace {

// Below this, ten times the value plus any digit still fits 64 bits.
constexpr std::int64_t largest_safe_value = 922337203685477579;

bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

int lum_atoi(const char *str) noexcept
{
    while (is_blank(*str))
        str++;
    bool const negative = *str == '-';
    if (*str == '-' || *str == '+')
        str++;
    std::int64_t value = 0;
    for (; is_digit(*str); str++) {
        if (value > largest_safe_value)
            return negative ? 0 : -1;
        value = value * 10 + (*str - '0');
    }
    // Narrowing keeps the low 32 bits, in two's complement.
    return static_cast<int>(negative ? -value : value);
}
