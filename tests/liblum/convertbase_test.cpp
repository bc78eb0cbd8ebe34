/*
 * Checks the conversion of number texts from one set of digits to another, first through
 * lum_convertbase_free as a whole and then through the validity checks and the two half-way
 * conversions by way of a 64-bit value. Tests that care about memory use the fixture and put only
 * the library call between start() and stop(), then ask the probe about block sizes and releases.
 * The ownership rule they pin down has two sides: a successful conversion releases the number, a
 * refused one leaves it with the caller.
 */
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "alloc_probe.h"
#include "liblum.h"
#include "owned_text.h"

namespace {

constexpr const char *decimal = "0123456789";
constexpr const char *hex = "0123456789abcdef";

class ConvertBase : public testing::Test {
  protected:
    // Runs even when a test ends early between start() and stop(), so probing cannot carry on into
    // the next test. After a normal run it is a second stop().
    void TearDown() override
    {
        alloc_probe::stop();
    }
};

TEST_F(ConvertBase, ConvertsAndReleasesTheNumber)
{
    struct row {
        std::string nbr;
        const char *from, *to, *expected;
    };
    // A digit's value is its position in the base: in "abcdefg" 7 is 1*7 + 0, hence "ba", and in
    // "!~" the text "~!" is 1*2 + 0 = 2. Leading zeros vanish and do not count towards overflow,
    // as the 72-digit row shows, but a minus sign is kept even before zero.
    const row rows[] = {
        {"255", decimal, hex, "ff"},
        {"0", decimal, hex, "0"},
        {"00", decimal, hex, "0"},
        {"18446744073709551615", decimal, hex, "ffffffffffffffff"},
        {"ff", hex, decimal, "255"},
        {"2748", decimal, "0123456789ABCDEF", "ABC"},
        {std::string(64, '1'), "01", decimal, "18446744073709551615"},
        {std::string(71, '0') + "1", "01", decimal, "1"},
        {"10", "01", decimal, "2"},
        {"255", decimal, "01", "11111111"},
        {"7", decimal, "abcdefg", "ba"},
        {"0", decimal, "xy", "x"},
        {"-255", decimal, hex, "-ff"},
        {"-0", decimal, hex, "-0"},
        {"~!", "!~", decimal, "2"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.nbr + " to " + r.to);
        // Made before start(), so that the probe's count covers the conversion alone.
        char *nbr = owned_text(r.nbr);
        alloc_probe::start();
        char *converted = lum_convertbase_free(nbr, r.from, r.to);
        alloc_probe::stop();
        ASSERT_NE(converted, nullptr);
        EXPECT_STREQ(converted, r.expected);
        EXPECT_EQ(alloc_probe::size_of(converted), std::strlen(r.expected) + 1);
        EXPECT_TRUE(alloc_probe::released(nbr));
        std::free(converted);
    }
}

TEST_F(ConvertBase, BadInputAndOverflowGiveNullAndLeaveTheNumberWithTheCaller)
{
    struct row {
        std::string nbr;
        const char *from, *to;
    };
    // Only one leading minus is accepted, with at least one digit after it; blanks and a plus are
    // refused. Two rows hold exactly 2^64, one past the largest value, in decimal and in binary.
    // The last two have a bad source base (a single digit) and a bad target base (a repeated
    // digit).
    const row rows[] = {
        {"", decimal, hex},
        {"-", decimal, hex},
        {"--5", decimal, hex},
        {"+5", decimal, hex},
        {"12a", decimal, hex},
        {" 12", decimal, hex},
        {"18446744073709551616", decimal, hex},
        {"1" + std::string(64, '0'), "01", decimal},
        {"5", "0", decimal},
        {"5", decimal, "010"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.nbr + " from " + r.from + " to " + r.to);
        char *nbr = owned_text(r.nbr);
        alloc_probe::start();
        char *converted = lum_convertbase_free(nbr, r.from, r.to);
        alloc_probe::stop();
        EXPECT_EQ(converted, nullptr);
        EXPECT_FALSE(alloc_probe::released(nbr));
        // No allocation at all means that the input was refused before any result was begun.
        EXPECT_EQ(alloc_probe::calls(), 0);
        EXPECT_EQ(std::string(nbr), r.nbr);
        std::free(nbr);
    }
}

TEST_F(ConvertBase, NullNumberGivesNull)
{
    EXPECT_EQ(lum_convertbase_free(nullptr, decimal, hex), nullptr);
}

TEST(IsBaseValid, NeedsTwoDistinctPrintableDigitsOtherThanSigns)
{
    struct row {
        const char *base;
        int expected;
    };
    // The refused bases are too short, repeat a digit (also when the two are apart, as in "abca"),
    // or hold a sign, a blank, a control character or a byte from 0x7f up. "!~" uses the two ends
    // of the accepted range.
    constexpr row rows[] = {
        {"01", 1},    {"!~", 1},   {"~!", 1},    {"0123456789abcdef", 1},
        {"", 0},      {"0", 0},    {"010", 0},   {"0+", 0},
        {"0-", 0},    {"0 1", 0},  {"0\x7f", 0}, {"0\x80", 0},
        {"0\xff", 0}, {"0\t1", 0}, {"abca", 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(is_base_valid(r.base), r.expected) << '"' << r.base << '"';
}

TEST(IsNbrValid, NeedsAValidBaseAndAtLeastOneOfItsDigits)
{
    struct row {
        const char *nbr, *base;
        int expected;
    };
    // The sign is no digit here, so "-1" fails although lum_convertbase_free takes such a number.
    // "11" fails through its base, which has one digit only.
    constexpr row rows[] = {
        {"101", "01", 1}, {"0", "01", 1}, {"", "01", 0},    {"102", "01", 0},
        {"-1", "01", 0},  {"11", "1", 0}, {"ab", "abc", 1},
    };
    for (const row &r : rows)
        EXPECT_EQ(is_nbr_valid(r.nbr, r.base), r.expected) << r.nbr << " in " << r.base;
}

TEST(Base2Decimal, SetsTheFlagOnlyOnOverflow)
{
    struct row {
        std::string nbr;
        const char *base;
        std::uint64_t expected;
        int flag;
    };
    const row rows[] = {
        {"18446744073709551615", decimal, UINT64_MAX, 7},
        {"18446744073709551616", decimal, 1, 1},
        {"99999999999999999999", decimal, 1, 1},
        {std::string(30, '0') + "42", decimal, 42, 7},
        {"ffffffffffffffff", hex, UINT64_MAX, 7},
        {"10000000000000000", hex, 1, 1},
    };
    for (const row &r : rows) {
        // 7 is a value that the function does not set itself: still finding it afterwards proves
        // the flag was left alone, while overflow turns it into 1 and gives 1 as the result.
        int flag = 7;
        EXPECT_EQ(base_2_decimal(r.nbr.c_str(), r.base, &flag), r.expected) << r.nbr;
        EXPECT_EQ(flag, r.flag) << r.nbr;
    }
}

TEST_F(ConvertBase, Decimal2BaseReservesRoomForTheSign)
{
    struct row {
        std::uint64_t value;
        const char *base;
        int malloc_size;
        const char *expected;
    };
    // A malloc_size of 1 adds a leading minus and one byte for it: 255 in hexadecimal becomes
    // "-ff" in a block of 4. The last row is the longest text without a sign, 64 binary digits.
    constexpr row rows[] = {
        {0, "01", 0, "0"},
        {0, "01", 1, "-0"},
        {255, hex, 1, "-ff"},
        {UINT64_MAX, "01", 0, "1111111111111111111111111111111111111111111111111111111111111111"},
    };
    for (const row &r : rows) {
        alloc_probe::start();
        char *text = decimal_2_base(r.value, r.base, r.malloc_size);
        alloc_probe::stop();
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, r.expected);
        EXPECT_EQ(alloc_probe::size_of(text), std::strlen(r.expected) + 1);
        std::free(text);
    }
}

} // namespace
