#ifndef LONG_WIDTH_H
#define LONG_WIDTH_H

// What the tests expect of long, which has 64 bits on x86-64, aarch64 and
// s390x and 32 on i686: the texts of its extremes, and a value past the int
// range where long has room for one.

#include <cstdint>

constexpr bool long_has_64_bits = sizeof(long) == 8;

constexpr const char *long_min_text = long_has_64_bits ? "-9223372036854775808" : "-2147483648";
constexpr const char *long_max_text = long_has_64_bits ? "9223372036854775807" : "2147483647";
constexpr const char *ulong_max_text = long_has_64_bits ? "18446744073709551615" : "4294967295";
constexpr const char *ulong_max_hex = long_has_64_bits ? "ffffffffffffffff" : "ffffffff";

// 2^40 where long has 64 bits, 2^30 where it has 32, in decimal and hex.
constexpr int wide_long_shift = long_has_64_bits ? 40 : 30;
constexpr long wide_long = long{1} << wide_long_shift;
constexpr const char *wide_long_text = long_has_64_bits ? "1099511627776" : "1073741824";
constexpr const char *wide_long_hex = long_has_64_bits ? "10000000000" : "40000000";

#endif
