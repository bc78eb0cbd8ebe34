// lum_atoi: reads the decimal integer at the start of str: blanks (the space
// and '\t' to '\r') are skipped, one sign is accepted, and digits are read up
// to the first other byte. Returns the low 32 bits of the value, so numbers
// beyond the int range wrap. A digit that meets a value above
// 922337203685477579 stops the reading: the result is then -1 for a number
// without '-' and 0 for one with it.

#include <cstdint>

#include "liblum.h"
#include "lum_scan_decimal.h"

namespace {

// The most a value may reach: a value above 922337203685477579 takes any
// further digit past it.
constexpr std::int64_t largest_value = 9223372036854775799;

} // namespace

int lum_atoi(const char *str) noexcept
{
    t_decimal const read = scan_decimal(str, largest_value, largest_value);
    if (read.past_limit)
        return read.negative ? 0 : -1;
    // Narrowing keeps the low 32 bits, in two's complement.
    return static_cast<int>(read.negative ? -read.value : read.value);
}
