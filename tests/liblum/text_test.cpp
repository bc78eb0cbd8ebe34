#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "alloc_probe.h"
#include "liblum.h"
#include "owned_text.h"

namespace {

TEST(Strlen, CountsTheBytesBeforeTheFirstNul)
{
    struct row {
        const char *text;
        std::size_t expected;
    };
    constexpr row rows[] = {
        {"", 0}, {"a", 1}, {"seven c", 7}, {"eight ch", 8}, {"ab\0cd", 2}, {"\xE9\x80\xFF", 3},
    };
    for (const row &r : rows)
        EXPECT_EQ(lum_strlen(r.text), r.expected) << r.text;
}

// The scan goes a word at a time once aligned: every start offset against
// every length, with a tail of non-zero bytes after the terminator, covers
// the walk to the boundary and the word that holds the end.
TEST(Strlen, IsExactAtEveryAlignmentAndLength)
{
    alignas(16) char buffer[96];
    for (std::size_t offset = 0; offset < 16; offset++)
        for (std::size_t length = 0; length < 48; length++) {
            std::memset(buffer, 'x', sizeof buffer);
            buffer[offset + length] = '\0';
            ASSERT_EQ(lum_strlen(buffer + offset), length) << "offset " << offset;
        }
}

// A text that ends on the last byte of a page, right before a page that may
// not be read: a scan that reads beyond its aligned word faults here.
TEST(Strlen, StaysOnThePageOfTheTerminator)
{
    auto const page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *area =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    char *end = static_cast<char *>(area) + page;
    ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
    for (std::size_t length = 0; length < 20; length++) {
        char *text = end - length - 1;
        std::memset(text, 'y', length);
        text[length] = '\0';
        EXPECT_EQ(lum_strlen(text), length);
    }
    munmap(area, 2 * page);
}

TEST(Strchr, FindsTheFirstPositionTheTerminatorIncluded)
{
    const char abc[] = "abc";
    const char axa[] = "aXa";
    const char empty[] = "";
    const char high[] = "x\xE9y";
    constexpr bool signed_char = std::is_signed_v<char>;
    struct row {
        const char *s;
        int c;
        const char *expected;
    };
    const row rows[] = {
        {abc, 'b', abc + 1},
        {abc, 0, abc + 3},
        {abc, 'd', nullptr},
        {axa, 'a', axa},
        {empty, 0, empty},
        {empty, 'a', nullptr},
        // Bytes are read as plain chars: 0xE9 is -23 where char is signed and
        // 233 where it is unsigned, and the other int is no byte; either way a
        // character taken from a text finds itself.
        {high, signed_char ? -23 : 233, high + 1},
        {high, signed_char ? 233 : -23, nullptr},
        {high, high[1], high + 1},
        // An int outside plain char's range is no byte, whatever its low byte.
        {abc, 'a' + 256, nullptr},
        {abc, 'a' - 256, nullptr},
    };
    for (const row &r : rows)
        EXPECT_EQ(lum_strchr(r.s, r.c), r.expected) << '"' << r.s << "\" c=" << r.c;
}

TEST(Strchr, FindsTheNulInEveryCharacterSet)
{
    for (const char *set : {"", "#0- +'", "0123456789", "hl"})
        EXPECT_EQ(lum_strchr(set, '\0'), set + std::strlen(set)) << set;
}

TEST(Strchrset, ReturnsThePositionInTheSetInTheOrderOfTheSet)
{
    const char cab[] = "cab";
    const char padded[] = "  -7";
    const char unsigned_letters[] = "uxXps";
    const char high_set[] = "a\x80\xE9";
    struct row {
        const char *s;
        const char *set;
        const char *expected;
    };
    const row rows[] = {
        {"abc", cab, cab},
        {"xyz", cab, nullptr},
        {"", cab, nullptr},
        {"abc", "", nullptr},
        {"+-", padded, padded + 2},
        {"lx", unsigned_letters, unsigned_letters + 1},
        // Bytes from 0x80 up match themselves, whatever the sign of char.
        {"x\xE9", high_set, high_set + 2},
        {"\x80\xE9", high_set, high_set + 1},
        {"\xFF", high_set, nullptr},
    };
    for (const row &r : rows)
        EXPECT_EQ(lum_strchrset(r.s, r.set), r.expected) << '"' << r.s << "\" in \"" << r.set;
}

TEST(Strcmp, SubtractsTheFirstDifferingBytesAsUnsigned)
{
    struct row {
        const char *s1, *s2;
        int expected;
    };
    constexpr row rows[] = {
        {"a", "", 97},      {"", "a", -97},    {"abc", "abc", 0},  {"", "", 0},
        {"\xE9", "a", 136}, {"abd", "abc", 1}, {"ab", "abc", -99},
    };
    for (const row &r : rows)
        EXPECT_EQ(lum_strcmp(r.s1, r.s2), r.expected) << '"' << r.s1 << "\" vs \"" << r.s2;
}

class Texts : public testing::Test {
  protected:
    void TearDown() override
    {
        alloc_probe::stop();
    }
};

TEST_F(Texts, StrdupCopiesIntoABlockOfExactlyLengthPlusOne)
{
    for (const char *src : {"", "x", "a longer text than one word"}) {
        alloc_probe::start();
        char *copy = lum_strdup(src);
        alloc_probe::stop();
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, src);
        EXPECT_STREQ(copy, src);
        EXPECT_EQ(alloc_probe::size_of(copy), std::strlen(src) + 1);
        std::free(copy);
    }
}

TEST_F(Texts, StrjoinJoinsIntoAnExactBlockAndLeavesItsArguments)
{
    struct row {
        const char *s1, *s2, *expected;
    };
    constexpr row rows[] = {
        {"ab", "cd", "abcd"},
        {"", "cd", "cd"},
        {"ab", "", "ab"},
        {"", "", ""},
    };
    for (const row &r : rows) {
        alloc_probe::start();
        char *joined = lum_strjoin(r.s1, r.s2);
        alloc_probe::stop();
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined, r.expected);
        EXPECT_EQ(alloc_probe::size_of(joined), std::strlen(r.expected) + 1);
        std::free(joined);
    }
}

TEST_F(Texts, StrjoinOfANullGivesNullAndAllocatesNothing)
{
    alloc_probe::start();
    EXPECT_EQ(lum_strjoin(nullptr, "b"), nullptr);
    EXPECT_EQ(lum_strjoin("a", nullptr), nullptr);
    EXPECT_EQ(lum_strjoin(nullptr, nullptr), nullptr);
    alloc_probe::stop();
    EXPECT_EQ(alloc_probe::calls(), 0);
}

TEST_F(Texts, StrjoinfreeReleasesBothOnSuccess)
{
    char *s1 = owned_text("hel");
    char *s2 = owned_text("lo");
    alloc_probe::start();
    char *joined = lum_strjoinfree(s1, s2);
    alloc_probe::stop();
    EXPECT_STREQ(joined, "hello");
    EXPECT_TRUE(alloc_probe::released(s1));
    EXPECT_TRUE(alloc_probe::released(s2));
    std::free(joined);
}

TEST_F(Texts, StrjoinfreeWithANullReleasesNothing)
{
    char *text = owned_text("kept");
    alloc_probe::start();
    EXPECT_EQ(lum_strjoinfree(text, nullptr), nullptr);
    EXPECT_EQ(lum_strjoinfree(nullptr, text), nullptr);
    alloc_probe::stop();
    EXPECT_FALSE(alloc_probe::released(text));
    EXPECT_STREQ(text, "kept");
    std::free(text);
}

TEST_F(Texts, ConcatFreeJoinsIntoAnExactBlockAndReleasesBoth)
{
    char *str1 = owned_text("ab");
    char *str2 = owned_text("");
    alloc_probe::start();
    char *joined = lum_concat_free(str1, str2);
    alloc_probe::stop();
    EXPECT_STREQ(joined, "ab");
    EXPECT_EQ(alloc_probe::size_of(joined), 3U);
    EXPECT_TRUE(alloc_probe::released(str1));
    EXPECT_TRUE(alloc_probe::released(str2));
    EXPECT_EQ(alloc_probe::live(), 1);
    std::free(joined);
}

// A failed lum_strdup handed straight in: the other text must not leak.
TEST_F(Texts, ConcatFreeWithANullReleasesTheOtherAndGivesNull)
{
    char *first = owned_text("0x");
    char *second = owned_text("ff");
    alloc_probe::start();
    EXPECT_EQ(lum_concat_free(first, nullptr), nullptr);
    EXPECT_EQ(lum_concat_free(nullptr, second), nullptr);
    alloc_probe::stop();
    EXPECT_TRUE(alloc_probe::released(first));
    EXPECT_TRUE(alloc_probe::released(second));
    EXPECT_EQ(alloc_probe::calls(), 0);
}

} // namespace
