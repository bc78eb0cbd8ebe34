/*
 * Tests the byte-level functions for filling, clearing and moving memory, then the two allocators
 * that return cleared blocks. The first group writes into buffers whose surroundings are known, so
 * that both a missing byte and a stray one show. The second group dirties the heap before
 * allocating and watches each call with the allocation probe, which tells the exact size requested
 * and whether any allocation was tried.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "alloc_probe.h"
#include "liblum.h"

namespace {

// Differs from every byte the tests write, since a stray write of this same value would go
// unnoticed.
constexpr unsigned char guard = 0xA5;
constexpr std::size_t guard_size = 16;

// A destination of n bytes with guard bytes on both sides, to catch a write
// that strays by one.
struct guarded {
    // Room for at most 64 bytes between the guards; a larger n would push the rear guard past the
    // end of the array.
    std::array<unsigned char, 64 + 2 * guard_size> bytes;
    std::size_t n;

    explicit guarded(std::size_t size, unsigned char fill) : n(size)
    {
        // The guard value goes everywhere first and the fill then replaces the middle, which
        // leaves the rear guard directly after byte n - 1 whatever n is.
        bytes.fill(guard);
        std::memset(data(), fill, n);
    }
    unsigned char *data()
    {
        return bytes.data() + guard_size;
    }
    bool guards_intact() const
    {
        // Each step checks one byte of the front guard and its counterpart behind the destination.
        for (std::size_t i = 0; i < guard_size; i++)
            if (bytes[i] != guard || bytes[guard_size + n + i] != guard)
                return false;
        return true;
    }
};

// Leaves freed blocks full of non-zero bytes behind, so that an allocation
// that forgot to clear its block shows it.
void dirty_heap(std::size_t size)
{
    for (int i = 0; i < 4; i++) {
        void *p = std::malloc(size);
        std::memset(p, 0x5A, size);
        std::free(p);
    }
}

// True for n == 0, so in a test with an empty range only the guards can tell anything.
bool all_zero(const void *p, std::size_t n)
{
    const auto *bytes = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

TEST(Memset, WritesTheLowByteOfCOverExactlyLenBytes)
{
    struct row {
        int c;
        std::size_t len;
        unsigned char expected;
    };
    // Only the low byte counts: 321 is 256 + 65 and so writes 'A', and -1 writes 0xFF. In the last
    // row nothing is written and its expected byte is not looked at; the guards alone decide.
    constexpr row rows[] = {
        {'x', 1, 'x'}, {'x', 17, 'x'}, {321, 5, 'A'}, {-1, 3, 0xFF}, {0, 9, 0}, {'x', 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "c=" << r.c << " len=" << r.len);
        guarded dst(r.len, '.');
        EXPECT_EQ(lum_memset(dst.data(), r.c, r.len), dst.data());
        for (std::size_t i = 0; i < r.len; i++)
            EXPECT_EQ(dst.data()[i], r.expected) << "at " << i;
        EXPECT_TRUE(dst.guards_intact());
    }
}

TEST(Bzero, ClearsExactlyNBytes)
{
    constexpr std::size_t sizes[] = {0, 1, 7, 8, 33};
    for (std::size_t n : sizes) {
        SCOPED_TRACE(testing::Message() << "n=" << n);
        guarded dst(n, 'q');
        lum_bzero(dst.data(), n);
        EXPECT_TRUE(all_zero(dst.data(), n));
        EXPECT_TRUE(dst.guards_intact());
    }
}

TEST(Memmove, CopiesWithinOneBufferInEitherDirection)
{
    struct row {
        std::size_t from, to, len;
        const char *expected;
    };
    // The first two rows overlap in opposite directions, so no single copying direction passes
    // both. Copying 0->2 byte by byte from the front would give "ababab", and copying 2->0 from
    // the back "efefef".
    constexpr row rows[] = {
        {0, 2, 4, "ababcd"},
        {2, 0, 4, "cdefef"},
        {0, 0, 6, "abcdef"},
        {1, 4, 0, "abcdef"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.from << "->" << r.to << " len " << r.len);
        char buffer[] = "abcdef";
        EXPECT_EQ(lum_memmove(buffer + r.to, buffer + r.from, r.len), buffer + r.to);
        EXPECT_STREQ(buffer, r.expected);
    }
}

// Every distance and length in a buffer larger than a few words, against the
// C library's memmove on a copy: the word-wise copy has to get every overlap
// and every tail right.
TEST(Memmove, AgreesWithTheCLibraryOnEveryOverlap)
{
    constexpr std::size_t size = 48;
    std::array<unsigned char, size> original;
    // The values 1 to 48 are all different, so a byte taken from the wrong place cannot look right
    // by chance.
    for (std::size_t i = 0; i < size; i++)
        original[i] = static_cast<unsigned char>(i + 1);
    for (std::size_t from = 0; from < size; from++)
        for (std::size_t to = 0; to < size; to++)
            for (std::size_t len = 0; len <= size - std::max(from, to); len++) {
                auto ours = original;
                auto theirs = original;
                lum_memmove(ours.data() + to, ours.data() + from, len);
                std::memmove(theirs.data() + to, theirs.data() + from, len);
                // Fatal, so the first wrong combination ends the test instead of being followed by
                // thousands more messages.
                ASSERT_EQ(ours, theirs) << from << "->" << to << " len " << len;
            }
}

TEST(Memmove, TouchesNothingOutsideTheDestination)
{
    // 19 is no multiple of a word size, so a word-wise copy has a tail to finish. The source's
    // terminator is left out of the copy.
    guarded dst(19, 0);
    const char source[] = "nineteen characters";
    lum_memmove(dst.data(), source, 19);
    EXPECT_EQ(std::memcmp(dst.data(), source, 19), 0);
    EXPECT_TRUE(dst.guards_intact());
}

class Allocation : public testing::Test {
  protected:
    void TearDown() override
    {
        alloc_probe::stop();
    }
};

TEST_F(Allocation, MemallocOfZeroAllocatesNothing)
{
    alloc_probe::start();
    void *p = lum_memalloc(0);
    alloc_probe::stop();
    EXPECT_EQ(p, nullptr);
    // Null is also the answer to a failed allocation; the zero count shows that none was
    // attempted.
    EXPECT_EQ(alloc_probe::calls(), 0);
}

TEST_F(Allocation, MemallocGivesExactlySizeZeroBytes)
{
    constexpr std::size_t sizes[] = {1, 2, 24, 100, 5000};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(testing::Message() << "size=" << size);
        dirty_heap(size);
        alloc_probe::start();
        void *p = lum_memalloc(size);
        alloc_probe::stop();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(alloc_probe::size_of(p), size);
        EXPECT_TRUE(all_zero(p, size));
        std::free(p);
    }
}

TEST_F(Allocation, StrnewGivesAnEmptyTextWithRoomForSizeCharacters)
{
    // Size 0 still needs a block, of one byte for the terminator.
    constexpr std::size_t sizes[] = {0, 1, 23, 5000};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(testing::Message() << "size=" << size);
        dirty_heap(size + 1);
        alloc_probe::start();
        char *text = lum_strnew(size);
        alloc_probe::stop();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(alloc_probe::size_of(text), size + 1);
        EXPECT_TRUE(all_zero(text, size + 1));
        std::free(text);
    }
}

TEST_F(Allocation, StrnewRefusesASizeWhoseTerminatorWouldWrapAround)
{
    alloc_probe::start();
    // SIZE_MAX + 1 wraps to 0, so a block requested without a check would have no room even for
    // the terminator.
    char *text = lum_strnew(SIZE_MAX);
    alloc_probe::stop();
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(alloc_probe::calls(), 0);
}

} // namespace
