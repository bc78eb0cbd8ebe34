// The argument conversion: the width each fetch takes, and the text each
// conversion letter makes from its value.

#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "long_width.h"
#include "printed.h"

namespace {

using namespace std::string_literals;

TEST(Conversion, SignedValuesAtTheirWidths)
{
    expect_cases({
        {"%d", with(INT_MIN), "-2147483648", 11},
        {"%d", with(INT_MAX), "2147483647", 10},
        {"%i", with(-7), "-7", 2},
        // 'l' is long as the caller passes it, 32 bits on i686.
        {"%ld", with(LONG_MIN), long_min_text, text_length(long_min_text)},
        {"%lld", with(LONG_MIN), long_min_text, text_length(long_min_text)},
        {"%hld", with(wide_long), wide_long_text, text_length(wide_long_text)},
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
        {"%lu", with(ULONG_MAX), ulong_max_text, text_length(ulong_max_text)},
        {"%x", with(-1), "ffffffff", 8},
        {"%lx", with(ULONG_MAX), ulong_max_hex, text_length(ulong_max_hex)},
        {"%llX", with(static_cast<unsigned long>(wide_long)), wide_long_hex,
         text_length(wide_long_hex)},
        {"%X", with(2748), "ABC", 3},
        {"%x", with(0), "0", 1},
        {"%X", with(0), "0", 1},
        {"%hhx", with(0x1234U), "1234", 4},
    });
}

// An address past 32 bits where addresses have 64; its low 32 bits on i686.
constexpr auto wide_address = static_cast<std::uintptr_t>(0xabcdef012345ULL);
constexpr const char *wide_address_text = sizeof(void *) == 8 ? "0xabcdef012345" : "0xef012345";

TEST(Conversion, PointersStringsAndCharacters)
{
    expect_cases({
        {"%p", with(static_cast<void *>(nullptr)), "0x0", 3},
        {"%p", with(reinterpret_cast<void *>(255)), "0xff", 4},
        {"%lp", with(reinterpret_cast<void *>(wide_address)), wide_address_text,
         text_length(wide_address_text)},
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
