// The shaping stage: precision, the flags, the width and the prefixes, and
// how each step's result feeds the next. Some results differ from the C
// library's printf on purpose (p ignores its precision, '#' marks a zero, the
// 0 flag pads s, c and %, the space flag applies to unsigned conversions).

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "long_width.h"
#include "printed.h"

namespace {

using namespace std::string_literals;

const char *const null_text = nullptr;
void *const address_255 = reinterpret_cast<void *>(255);
void *const null_address = nullptr;

TEST(Shaping, Precision)
{
    expect_cases({
        {"%.3d", with(5), "005", 3},
        {"%.3d", with(-5), "-005", 4},
        {"%.0d", with(0), "", 0},
        {"%.d", with(0), "", 0},
        {"%.0d", with(7), "7", 1},
        {"%.2d", with(12345), "12345", 5},
        {"%.5x", with(255), "000ff", 5},
        {"%.4u", with(42U), "0042", 4},
        {"%.0u", with(0U), "", 0},
        {"%.3s", with("abcdef"), "abc", 3},
        {"%.3s", with(null_text), "(nu", 3},
        {"%.0s", with("abc"), "", 0},
        {"%.9s", with("abc"), "abc", 3},
        {"%.0c", with('0'), "\0"s, 1},
        {"%.0c", with('A'), "A", 1},
        {"%.5p", with(address_255), "0xff", 4},
        {"%.0p", with(null_address), "0x", 2},
        {"%.3%", with(), "%", 1},
    });
}

// A negative precision, from a '*', counts as none at all and leaves the 0
// flag in force; its '-' is never the '-' flag.
TEST(Shaping, NegativePrecision)
{
    expect_cases({
        {"%.*d", with(-3, 5), "5", 1},
        {"%.*s", with(-1, "abc"), "abc", 3},
        {"%05.*d", with(-1, 3), "00003", 5},
        {"%5.*d", with(-1, 3), "    3", 5},
        {"%.*d", with(INT_MIN, 5), "5", 1},
    });
}

// A precision cancels the 0 flag (each '0' flag becomes the marker '/').
TEST(Shaping, PrecisionCancelsZeroPadding)
{
    expect_cases({
        {"%05.2d", with(3), "   03", 5},
        {"%05.3d", with(-5), " -005", 5},
        {"%05.3s", with("abcdef"), "  abc", 5},
        {"%05.0d", with(0), "     ", 5},
        {"%00.3d", with(5), "005", 3},
        {"%0+6.2d", with(-3), "   -03", 6},
        {"%08.3x", with(255), "     0ff", 8},
    });
}

TEST(Shaping, PlusFlag)
{
    expect_cases({
        {"%+d", with(5), "+5", 2},
        {"%+d", with(-5), "-5", 2},
        {"%+i", with(0), "+0", 2},
        {"%+.0d", with(0), "+", 1},
        {"%+.3d", with(5), "+005", 4},
        {"%+05d", with(5), "+0005", 5},
        {"%-+5d", with(5), "+5   ", 5},
        {"%+u", with(5), "5", 1},
        {"%+x", with(255), "ff", 2},
        {"%+s", with("ab"), "ab", 2},
    });
}

TEST(Shaping, SharpFlag)
{
    expect_cases({
        {"%#x", with(255), "0xff", 4},
        {"%#X", with(255), "0XFF", 4},
        {"%#x", with(0), "0x0", 3},
        {"%#.0x", with(0), "0x", 2},
        {"%#.4x", with(255), "0x00ff", 6},
        {"%#8x", with(255), "    0xff", 8},
        {"%#-8x", with(255), "0xff    ", 8},
        {"%#08x", with(255), "0x0000ff", 8},
        {"%#05X", with(255), "0X0FF", 5},
        {"%#04x", with(0), "0x00", 4},
        {"%#lx", with(ULONG_MAX), "0x"s + ulong_max_hex, text_length(ulong_max_hex) + 2},
        {"%#d", with(5), "5", 1},
        {"%#s", with("ab"), "ab", 2},
        {"%#u", with(8U), "8", 1},
    });
}

TEST(Shaping, PointerPrefix)
{
    expect_cases({
        {"%p", with(address_255), "0xff", 4},
        {"%p", with(null_address), "0x0", 3},
        {"%10p", with(address_255), "      0xff", 10},
        {"%-10p", with(address_255), "0xff      ", 10},
        {"%010p", with(address_255), "0x000000ff", 10},
        {"%+p", with(address_255), "0xff", 4},
        {"% p", with(address_255), "0xff", 4},
        {"%#p", with(address_255), "0xff", 4},
    });
}

TEST(Shaping, Width)
{
    expect_cases({
        {"%5d", with(3), "    3", 5},
        {"%-5d", with(3), "3    ", 5},
        {"%05d", with(3), "00003", 5},
        {"%05d", with(-3), "-0003", 5},
        {"%-05d", with(3), "3    ", 5},
        {"%0-5d", with(3), "3    ", 5},
        {"%2d", with(12345), "12345", 5},
        {"%5u", with(42U), "   42", 5},
        {"%*d", with(5, 3), "    3", 5},
        {"%*d", with(-5, 3), "3    ", 5},
        {"%0*d", with(-5, 3), "3    ", 5},
        {"%-*d", with(4, 3), "3   ", 4},
        {"%*d", with(0, 3), "3", 1},
        {"%*.*d", with(6, 3, -7), "  -007", 6},
        {"%'5d", with(3), "    3", 5},
    });
}

// The 0 flag pads every conversion with zeros and moves a sign that begins
// the converted text in front of them, whatever the conversion.
TEST(Shaping, WidthOfStringsCharactersAndPercent)
{
    expect_cases({
        {"%5s", with("ab"), "   ab", 5},
        {"%-5s", with("ab"), "ab   ", 5},
        {"%05s", with("ab"), "000ab", 5},
        {"%05s", with("-ab"), "-00ab", 5},
        {"%05s", with("a-b"), "00a-b", 5},
        {"%05s", with("+ab"), "+00ab", 5},
        {"%8s", with(null_text), "  (null)", 8},
        {"%5c", with('A'), "    A", 5},
        {"%05c", with('A'), "0000A", 5},
        {"%02c", with('-'), "-0", 2},
        {"%5%", with(), "    %", 5},
        {"%05%", with(), "0000%", 5},
        {"%-3%", with(), "%  ", 3},
    });
}

// The NUL of a c conversion is counted and written, first or last in its
// field.
TEST(Shaping, NulCharacterInAField)
{
    expect_cases({
        {"%c", with(0), "\0"s, 1},
        {"%5c", with(0), "    \0"s, 5},
        {"%-3c", with(0), "\0  "s, 3},
        {"%05c", with(0), "0000\0"s, 5},
        {"%1c", with(0), "\0"s, 1},
        {"[%3c]", with(0), "[  \0]"s, 5},
    });
}

TEST(Shaping, SpaceFlag)
{
    expect_cases({
        {"% d", with(5), " 5", 2},       {"% d", with(-5), "-5", 2},
        {"% d", with(0), " 0", 2},       {"% 5d", with(3), "    3", 5},
        {"% 05d", with(3), " 0003", 5},  {"% 05d", with(0), " 0000", 5},
        {"% 04d", with(123), " 123", 4}, {"% 03d", with(123), " 123", 4},
        {"% -5d", with(3), " 3   ", 5},  {"% -5d", with(0), " 0   ", 5},
        {"% -2d", with(35), " 35", 3},   {"% .3d", with(5), " 005", 4},
        {"% .0d", with(0), " ", 1},      {"%- .0d", with(0), " ", 1},
        {"% 5.3d", with(5), "  005", 5}, {"% +d", with(5), "+5", 2},
        {"% u", with(5), " 5", 2},       {"% x", with(255), " ff", 3},
        {"% #x", with(255), " 0xff", 5}, {"% #8x", with(255), "    0xff", 8},
        {"% s", with("ab"), "ab", 2},    {"% c", with('A'), "A", 1},
    });
}

// With '#' and zero padding the prefix stays whole right after the space,
// and the space takes the place of one pad zero: the field keeps its width.
TEST(Shaping, SpaceWithSharpAndZeroPadding)
{
    expect_cases({
        {"%# 08x", with(255), " 0x000ff", 8},
        {"% #08X", with(255), " 0X000FF", 8},
        {"%# 05x", with(255), " 0xff", 5},
        {"%# 04x", with(255), " 0xff", 5},
        {"%# 06x", with(0), " 0x000", 6},
        {"%# -8x", with(255), " 0xff   ", 8},
    });
}

// Widths and precisions are ints: digits beyond INT_MAX fail the directive
// instead of wrapping into another width, and so does a precision whose sign
// would carry it past INT_MAX. None of these allocates its field.
TEST(Shaping, FieldsBeyondTheIntRangeFail)
{
    expect_cases({
        {"ab%2147483648d", with(1), "ab", -1},
        {"ab%4294967297d", with(1), "ab", -1},
        {"ab%99999999999999999999d", with(1), "ab", -1},
        {"ab%.2147483648d", with(1), "ab", -1},
        {"ab%.4294967301s", with("x"), "ab", -1},
        {"ab%*d", with(INT_MIN, 5), "ab", -1},
        {"ab%.2147483647d", with(-5), "ab", -1},
        {"ab%.*5d", with(-3, 1), "ab1", 3},
    });
}

} // namespace
