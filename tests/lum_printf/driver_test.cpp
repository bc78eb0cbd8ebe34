// The driver and the scanner: how a format is cut into words, which words
// are written as they stand, which fail, and how arguments are taken.

#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "long_width.h"
#include "printed.h"
#include "write_probe.h"

namespace {

using namespace std::string_literals;

TEST(Driver, WritesPlainRunsAndPercentWordsAsTheyStand)
{
    expect_cases({
        {"", with(), "", 0},
        {"hello", with(), "hello", 5},
        {"100%%", with(), "100%", 4},
        {"%%d", with(), "%d", 2},
        {"%y", with(), "%y", 2},
        {"%o", with(), "%o", 2},
        {"abc%", with(), "abc%", 4},
        {"%", with(), "%", 1},
        {"%%%%", with(), "%%", 2},
        {"a\nb\tc", with(), "a\nb\tc", 5},
    });
}

TEST(Driver, ConvertsDirectivesBetweenPlainRuns)
{
    expect_cases({
        {"a%db", with(1), "a1b", 3},
        {"%c", with(0), "\0"s, 1},
        {"%c%c", with(0, 'B'), "\0B"s, 2},
        {"%d %s %c", with(-3, "xy", 'B'), "-3 xy B", 7},
        {"%s\n", with("message"), "message\n", 8},
        {"%5%", with(), "    %", 5},
        {"%%%d", with(7), "%7", 2},
    });
}

// The words before a failing directive are written; nothing after it is
// scanned or written.
TEST(Driver, FailsAtTheFirstDirectiveWithoutAConversion)
{
    expect_cases({
        {"ab%5k", with(), "ab", -1},
        {"ab%hy", with(), "ab", -1},
        {"ab%5", with(), "ab", -1},
        {"ab%-", with(), "ab", -1},
        {"ab%5.", with(), "ab", -1},
        {"ab%h", with(), "ab", -1},
        {"ab%fcd", with(), "ab", -1},
        {"ab%ecd", with(), "ab", -1},
        {"ab%gcd", with(), "ab", -1},
        {"ab%ncd", with(), "ab", -1},
        {"ab%lecd", with(), "ab", -1},
        // '-' cannot follow a width: the directive is '%5', which fails.
        {"%5-d", with(3), "", -1},
        {"x%dy%5zz", with(1), "x1y", -1},
    });
}

// A write that fails ends the call with -1 once its word has been tried:
// "ab" goes out whole, the "%d" after it never does.
TEST(Driver, FailsWhenAWriteFails)
{
    struct row {
        std::size_t failing_call;
        const char *attempted;
    };
    constexpr row rows[] = {{1, "ab"}, {2, "ab"}, {3, "ab7"}, {4, "ab7cd"}, {5, "ab7cd"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.failing_call);
        write_probe::start_failing_call(r.failing_call);
        int const result = lum_printf("ab%dcd", 7);
        write_probe::stop();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(write_probe::bytes(STDOUT_FILENO), r.attempted);
    }
}

// '%n' is never converted, so no format can write through an argument.
TEST(Driver, NeverWritesThroughAPercentNArgument)
{
    int target = 7;
    printed const out = print("ab%n", with(&target));
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.bytes, "ab");
    EXPECT_EQ(target, 7);
}

// Every flag, width, precision and length letter belongs to one word:
// '%-08.3ld' fetches a long and shapes it by all of them.
TEST(Driver, CutsAWholeDirectiveIntoOneWord)
{
    expect_cases({
        {"%-08.3ld|", with(5L), "005     |", 9},
        {"%-08.3ld|", with(wide_long), wide_long_text + "|"s, text_length(wide_long_text) + 1},
        {"%#'- +0*.*lld|", with(6, 2, 3L), "+03   |", 7},
    });
}

TEST(Driver, TakesTheArgumentsInFormatOrderFromOneList)
{
    expect_cases({
        {"%*d|%.*s|%c", with(4, 7, 2, "abc", 'z'), "   7|ab|z", 9},
        {"%ld %d %s", with(wide_long, 5, "end"), wide_long_text + " 5 end"s,
         text_length(wide_long_text) + 6},
        {"%u %lu %x", with(1U, 2UL, 255U), "1 2 ff", 6},
        // '%%' and '%5%' fetch nothing; '%*%' fetches its width only.
        {"%% %d", with(7), "% 7", 3},
        {"%5% %d", with(7), "    % 7", 7},
        {"%*% %d", with(4, 7), "   % 7", 6},
        // An unsupported conversion fetches its '*' ints and then fails.
        {"%*f", with(4), "", -1},
    });
}

} // namespace
