// The argument conversion: the width each fetch takes, and the text each
// conversion letter makes from its value.

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "printed.h"

namespace {

using namespace std::string_literals;

TEST(Conversion, SignedValuesAtTheirWidths)
{
    expect_cases({
        {"%d", with(INT_MIN), "-2147483648", 11},
        {"%d", with(INT_MAX), "2147483647", 10},
        {"%i", with(-7), "-7", 2},
        {"%ld", with(LONG_MIN), "-9223372036854775808", 20},
        {"%lld", with(LONG_MIN), "-9223372036854775808", 20},
        {"%hld", with(1L << 40), "1099511627776", 13},
        // 'h' has no effect: the value is not narrowed.
        {"%hd", with(70000), "70000", 5},
        {"%hhd", with(300), "300", 3},
    });
}

TEST(Conversion, UnsignedValuesAtTheirWidths)
{
    expect_cases({
        {"%u", with(-1), "4294967295", 10},
        {"%hu", with(70000U), "70000", 5},
        {"%lu", with(ULONG_MAX), "18446744073709551615", 20},
        {"%x", with(-1), "ffffffff", 8},
        {"%lx", with(ULONG_MAX), "ffffffffffffffff", 16},
        {"%llX", with(1UL << 40), "10000000000", 11},
        {"%X", with(2748), "ABC", 3},
        {"%x", with(0), "0", 1},
        {"%X", with(0), "0", 1},
        {"%hhx", with(0x1234U), "1234", 4},
    });
}

TEST(Conversion, PointersStringsAndCharacters)
{
    expect_cases({
        {"%p", with(static_cast<void *>(nullptr)), "0x0", 3},
        {"%p", with(reinterpret_cast<void *>(255)), "0xff", 4},
        {"%lp", with(reinterpret_cast<void *>(0xabcdef012345)), "0xabcdef012345", 14},
        {"%s", with(static_cast<const char *>(nullptr)), "(null)", 6},
        {"%s", with(""), "", 0},
        {"%ls", with("wide"), "wide", 4},
        {"%c", with(65), "A", 1},
        {"%c", with(0), "\0"s, 1},
        {"%lc", with(321L), "A", 1},
        {"%hc", with(66), "B", 1},
    });
}

TEST(Conversion, UnsupportedConversionsFetchNothingAndFail)
{
    expect_cases({
        {"%e", with(), "", -1},
        {"%f", with(), "", -1},
        {"%g", with(), "", -1},
        {"%le", with(), "", -1},
        {"%5k", with(), "", -1},
        {"%hy", with(), "", -1},
        {"%l", with(), "", -1},
    });
}

// Each '*' is replaced in the flag part by the decimal text of its int, left
// to right, so digits after a '*' follow the inserted number.
TEST(Conversion, StarFieldsAreFilledInAsText)
{
    std::string const thirty_four_spaces(34, ' ');
    std::string const thirty_five_digits = std::string(33, '0') + "12";
    expect_cases({
        {"%*d", with(5, 12), "   12", 5},
        {"%*d", with(-5, 12), "12   ", 5},
        {"%.*d", with(3, 5), "005", 3},
        {"%*.*d", with(6, 3, 5), "   005", 6},
        {"%*5d", with(3, 7), thirty_four_spaces + "7", 35},
        {"%*.*5d", with(6, 3, 12), thirty_five_digits, 35},
        {"%*.*5d", with(40, 3, 12), "     " + thirty_five_digits, 40},
    });
}

} // namespace
