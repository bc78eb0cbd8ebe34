/*
 * Covers both directions between numbers and decimal text. The reading half feeds tables of texts
 * to lum_atoi and lum_fits_int through one shared helper, which works because both take a text and
 * return an int. The writing half converts long and unsigned long values under the allocation
 * probe and expects each text in a block of exactly its length plus one.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_probe.h"
#include "liblum.h"
#include "long_width.h"

namespace {

// A text and the int a reader makes of it.
struct reading {
    std::string text;
    int expected;
};

// Takes the reader as a function pointer and prints the text in quotes on a mismatch, so that
// blank and empty inputs can be told apart.
void expect_readings(int (*read)(const char *), const std::vector<reading> &readings)
{
    for (const reading &r : readings)
        EXPECT_EQ(read(r.text.c_str()), r.expected) << '"' << r.text << '"';
}

TEST(Atoi, ReadsBlanksOneSignAndDigits)
{
    // Blanks may come first, then one sign at most, then digits up to the first other character;
    // without a digit the result is 0. The byte 0x85 and the backspace, just below the tab, are
    // not blanks. The "\x85" literal is split because the escape would otherwise swallow the 5 as
    // another hexadecimal digit.
    expect_readings(lum_atoi, {
                                  {"0", 0},
                                  {"5", 5},
                                  {"42", 42},
                                  {"  -12ab", -12},
                                  {"\t\n\v\f\r+7", 7},
                                  {"+-5", 0},
                                  {"--5", 0},
                                  {"-", 0},
                                  {"0x1A", 0},
                                  {"", 0},
                                  {" 12 34", 12},
                                  {"1e5", 1},
                                  {"731abc", 731},
                                  {"\x85"
                                   "5",
                                   0},
                                  {"\b5", 0},
                                  {"0005", 5},
                              });
}

TEST(Atoi, WrapsToTheLowThirtyTwoBits)
{
    // What remains is the value modulo 2^32, read as signed: 8589934593 is 2 * 2^32 + 1 and gives
    // 1, and -2147483649 comes round to INT_MAX.
    expect_readings(lum_atoi, {
                                  {"2147483647", INT_MAX},
                                  {"2147483648", INT_MIN},
                                  {"-2147483648", INT_MIN},
                                  {"-2147483649", INT_MAX},
                                  {"8589934593", 1},
                                  {"4294967297", 1},
                              });
}

TEST(Atoi, StopsOnceTheValueCouldOverflow)
{
    // Reading stops before a digit is added to 922337203685477580 or more, even if the result
    // would still fit: ...5799 is read in full and wraps to -9, while ...5800 already gives -1.
    // The stopped results, -1 and 0, are the low 32 bits of the largest and smallest 64-bit
    // values. Leading zeros do not bring the limit nearer.
    expect_readings(lum_atoi, {
                                  {"9223372036854775799", -9},
                                  {"-9223372036854775799", 9},
                                  {"9223372036854775800", -1},
                                  {"9223372036854775807", -1},
                                  {"18446744073709551615", -1},
                                  {"99999999999999999999", -1},
                                  {"-9223372036854775800", 0},
                                  {"-9223372036854775808", 0},
                                  {std::string(26, '0') + "123", 123},
                              });
}

// lum_fits_int reads as lum_atoi does and says whether lum_atoi's result is
// the number itself.
TEST(FitsInt, TellsWhetherAtoiReturnsTheNumberUnwrapped)
{
    // Texts without digits count as fitting because they read as 0. In "12 99999999999" the blank
    // ends the number, so the digits after it have no say.
    expect_readings(lum_fits_int, {
                                      {"2147483647", 1},
                                      {"2147483648", 0},
                                      {"-2147483648", 1},
                                      {"-2147483649", 0},
                                      {"  +731abc", 1},
                                      {"4294967297", 0},
                                      {"0000000000002147483647", 1},
                                      {"", 1},
                                      {"-", 1},
                                      {"99999999999999999999", 0},
                                      {" \t-5", 1},
                                      {"12 99999999999", 1},
                                  });
}

class Numbers : public testing::Test {
  protected:
    void TearDown() override
    {
        alloc_probe::stop();
    }

    // Converts with the probe watching and checks the block is exact.
    template <typename Convert, typename Value>
    void expect_text(Convert convert, Value n, const char *expected)
    {
        SCOPED_TRACE(expected);
        alloc_probe::start();
        char *text = convert(n);
        alloc_probe::stop();
        // A fatal failure leaves only this helper, so the calling loop still goes on to its next
        // row.
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, expected);
        EXPECT_EQ(alloc_probe::size_of(text), std::strlen(expected) + 1);
        std::free(text);
    }
};

TEST_F(Numbers, ItoaWritesTheSignAndDigitsInAnExactBlock)
{
    struct row {
        long n;
        const char *expected;
    };
    // 10, 120 and -10 end in a zero digit that must not be lost. LONG_MIN has no positive
    // counterpart in a long, so negating it first would overflow. The texts of the limits are
    // named constants because the width of long depends on the platform.
    constexpr row rows[] = {
        {0, "0"},
        {-1, "-1"},
        {7, "7"},
        {9, "9"},
        {10, "10"},
        {120, "120"},
        {-305, "-305"},
        {-10, "-10"},
        {LONG_MAX, long_max_text},
        {LONG_MIN, long_min_text},
        {INT_MIN, "-2147483648"},
    };
    for (const row &r : rows)
        expect_text(lum_itoa, r.n, r.expected);
}

TEST_F(Numbers, UtoaWritesTheDigitsInAnExactBlock)
{
    struct row {
        unsigned long n;
        const char *expected;
    };
    constexpr row rows[] = {
        {0, "0"}, {5, "5"}, {10, "10"}, {4294967295, "4294967295"}, {ULONG_MAX, ulong_max_text},
    };
    for (const row &r : rows)
        expect_text(lum_utoa, r.n, r.expected);
}

} // namespace
