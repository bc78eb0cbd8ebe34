// The primitives that scan or copy many bytes a step, on each of their paths,
// against plain byte loops: every size from 0 to 300 and some past the
// unrolled loops, at every alignment of source and destination.
//
// The functions that read whole vectors past a terminator are not checked by
// AddressSanitizer, so their texts also end right before a page that may not
// be read: an over-read faults. Copies and fills are checked, with margins on
// both sides of the destination, against a twin treated by the byte loop, so
// that a stray write shows.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_loops.h"
#include "liblum.h"
#include "lum_simd.h"

namespace {

constexpr std::size_t alignments = 16;

// Every size up to 300, then a few that run the unrolled loops several times
// and cross pages.
std::vector<std::size_t> sizes()
{
    std::vector<std::size_t> all;
    for (std::size_t n = 0; n <= 300; n++)
        all.push_back(n);
    for (std::size_t n : {511U, 1024U, 4097U, 9000U})
        all.push_back(n);
    return all;
}

constexpr std::size_t largest_size = 9000;

// Text bytes: never NUL, high bytes included, so that lum_strchr's reading of
// a byte as a plain char is exercised.
char text_byte(std::size_t i)
{
    return static_cast<char>(static_cast<unsigned char>(1 + (i * 37) % 255));
}

// Readable and writable pages followed by one that may not be touched.
class fenced_pages {
  public:
    static constexpr std::size_t readable_pages = 4;

    fenced_pages()
    {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t const size = (readable_pages + 1) * page_;
        void *block =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            std::abort();
        base_ = static_cast<char *>(block);
        if (mprotect(end(), page_, PROT_NONE) != 0)
            std::abort();
    }
    fenced_pages(const fenced_pages &) = delete;
    fenced_pages &operator=(const fenced_pages &) = delete;
    ~fenced_pages()
    {
        munmap(base_, (readable_pages + 1) * page_);
    }

    // The first byte that may not be read.
    char *end() const
    {
        return base_ + readable_pages * page_;
    }
    // A boundary between two readable pages.
    char *boundary() const
    {
        return base_ + page_;
    }
    void fill(char c) const
    {
        std::memset(base_, c, readable_pages * page_);
    }

  private:
    std::size_t page_ = 0;
    char *base_ = nullptr;
};

// Writes a text of n text bytes at start, with its terminator.
char *place_text(char *start, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++)
        start[i] = text_byte(i);
    start[n] = '\0';
    return start;
}

// The places a text of n bytes goes: ending at the fence, its terminator the
// last readable byte, and at each alignment across a boundary of readable
// pages.
std::vector<char *> places(const fenced_pages &pages, std::size_t n)
{
    std::vector<char *> all{pages.end() - n - 1};
    for (std::size_t a = 0; a < alignments; a++)
        all.push_back(pages.boundary() - 160 + a);
    return all;
}

std::string path_name(const testing::TestParamInfo<lum_path> &info)
{
    switch (info.param) {
    case lum_path::portable:
        return "portable";
    case lum_path::sse2:
        return "sse2";
    case lum_path::avx2:
        return "avx2";
    case lum_path::neon:
        return "neon";
    case lum_path::unchosen:
        break;
    }
    return "unchosen";
}

class VectorPath : public testing::TestWithParam<lum_path> {
  protected:
    void SetUp() override
    {
        lum_force_path(GetParam());
    }
    void TearDown() override
    {
        lum_force_path(lum_path::unchosen);
    }
};

TEST_P(VectorPath, StrlenMatchesAByteLoop)
{
    fenced_pages pages;
    // Zeros before the text would end a scan that looks before its start.
    for (std::size_t n : sizes())
        for (char *start : places(pages, n)) {
            std::memset(start - 2 * alignments, '\0', 2 * alignments);
            const char *text = place_text(start, n);
            ASSERT_EQ(lum_strlen(text), n) << "at offset " << lum_address(text) % 64;
        }
}

TEST_P(VectorPath, StrchrMatchesAByteLoop)
{
    fenced_pages pages;
    for (std::size_t n : sizes())
        for (char *start : places(pages, n)) {
            // The bytes before the text hold what is searched for, and the
            // NUL, where a scan that looks before its start would find them.
            char const sought = n > 0 ? text_byte(n / 2) : 'x';
            std::memset(start - alignments * 2, sought, alignments);
            std::memset(start - alignments, '\0', alignments);
            const char *text = place_text(start, n);
            int const cs[] = {sought,
                              0,
                              -23,
                              233,
                              'x',
                              static_cast<signed char>(text_byte(0)),
                              static_cast<unsigned char>(text_byte(0)),
                              sought + 256};
            for (int c : cs)
                ASSERT_EQ(lum_strchr(text, c), byte_strchr(text, c))
                    << "n=" << n << " c=" << c << " at offset " << lum_address(text) % 64;
        }
}

TEST_P(VectorPath, StrchrsetMatchesAByteLoop)
{
    fenced_pages pages;
    pages.fill('\0');
    for (std::size_t n : sizes()) {
        const char *text = place_text(pages.end() - n - 1, n);
        std::string const sets[] = {"", "\x7f", std::string("+-") + text_byte(n / 3),
                                    std::string(1, text_byte(n + 1)) + text_byte(n / 2)};
        for (const std::string &set : sets)
            ASSERT_EQ(lum_strchrset(text, set.c_str()), byte_strchrset(text, set.c_str()))
                << "n=" << n << " set=" << set;
    }
}

TEST_P(VectorPath, StrcmpMatchesAByteLoop)
{
    // s1 ends at the fence; s2, at every alignment, ends at the fence of its own
    // pages or lies across a boundary of readable pages.
    fenced_pages pages1;
    fenced_pages pages2;
    for (std::size_t n : sizes()) {
        char *s1 = place_text(pages1.end() - n - 1, n);
        std::vector<char *> s2_places = places(pages2, n);
        for (char *s2 : s2_places) {
            place_text(s2, n);
            // Equal texts, then a difference at each end and in the middle,
            // then s2 ending early.
            ASSERT_EQ(lum_strcmp(s1, s2), 0) << "n=" << n;
            ASSERT_EQ(lum_strcmp(s2, s1), 0) << "n=" << n;
            for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
                if (n == 0)
                    break;
                char const kept = s2[at];
                for (char other : {'\x01', '\xfe'}) {
                    s2[at] = other == kept ? '\x02' : other;
                    ASSERT_EQ(lum_strcmp(s1, s2), byte_strcmp(s1, s2)) << "n=" << n << " at " << at;
                    ASSERT_EQ(lum_strcmp(s2, s1), byte_strcmp(s2, s1)) << "n=" << n << " at " << at;
                }
                s2[at] = '\0';
                ASSERT_EQ(lum_strcmp(s1, s2), byte_strcmp(s1, s2)) << "n=" << n << " at " << at;
                ASSERT_EQ(lum_strcmp(s2, s1), byte_strcmp(s2, s1)) << "n=" << n << " at " << at;
                s2[at] = kept;
            }
        }
    }
}

// Room for copies and fills of the largest size at any alignment, with margins
// that no call may touch. The byte loop works on a twin; after each call the
// span of the call and its margins is compared with the twin's, then both are
// set back.
class arena {
  public:
    static constexpr std::size_t margin = 64;
    static constexpr std::size_t size = 4 * margin + alignments + largest_size;

    arena() : start_(size), actual_(size), expected_(size)
    {
        for (std::size_t i = 0; i < size; i++)
            start_[i] = static_cast<unsigned char>(i * 7 + 3);
        actual_ = start_;
        expected_ = start_;
    }
    unsigned char *actual(std::size_t at)
    {
        return actual_.data() + at;
    }
    unsigned char *expected(std::size_t at)
    {
        return expected_.data() + at;
    }
    // Whether the bytes from..to, and the margin on each side, agree.
    bool agrees(std::size_t from, std::size_t to)
    {
        std::size_t const low = from - margin;
        std::size_t const length = to - from + 2 * margin;
        bool const same = std::memcmp(actual(low), expected(low), length) == 0;
        std::memcpy(actual(low), start_.data() + low, length);
        std::memcpy(expected(low), start_.data() + low, length);
        return same;
    }

  private:
    std::vector<unsigned char> start_;
    std::vector<unsigned char> actual_;
    std::vector<unsigned char> expected_;
};

TEST_P(VectorPath, MemmoveMatchesAByteLoopBetweenDisjointBlocks)
{
    arena dst_arena;
    arena src_arena;
    for (std::size_t n : sizes())
        for (std::size_t src_align = 0; src_align < alignments; src_align++)
            for (std::size_t dst_align = 0; dst_align < alignments; dst_align++) {
                std::size_t const dst_at = arena::margin + dst_align;
                const unsigned char *src = src_arena.actual(arena::margin + src_align);
                byte_memmove(dst_arena.expected(dst_at), src, n);
                ASSERT_EQ(lum_memmove(dst_arena.actual(dst_at), src, n), dst_arena.actual(dst_at));
                ASSERT_TRUE(dst_arena.agrees(dst_at, dst_at + n))
                    << "n=" << n << " src+" << src_align << " dst+" << dst_align;
            }
}

TEST_P(VectorPath, MemmoveMatchesAByteLoopWithinOneBlock)
{
    arena block;
    constexpr std::size_t shifts[] = {0,  1,  2,  3,  7,  8,   9,   15,  16,  17, 31,
                                      32, 33, 63, 64, 65, 100, 127, 128, 129, 300};
    for (std::size_t n : sizes())
        for (std::size_t align = 0; align < alignments; align++)
            for (std::size_t shift : shifts)
                for (bool const upward : {false, true}) {
                    std::size_t const low = 2 * arena::margin + align;
                    std::size_t const high = low + shift;
                    std::size_t const src_at = upward ? low : high;
                    std::size_t const dst_at = upward ? high : low;
                    if (high + n + arena::margin > arena::size)
                        continue;
                    byte_memmove(block.expected(dst_at), block.expected(src_at), n);
                    ASSERT_EQ(lum_memmove(block.actual(dst_at), block.actual(src_at), n),
                              block.actual(dst_at));
                    ASSERT_TRUE(block.agrees(low, high + n))
                        << "n=" << n << " src+" << align << " shift=" << shift
                        << (upward ? " upward" : " downward");
                }
}

TEST_P(VectorPath, MemsetAndBzeroMatchAByteLoop)
{
    arena block;
    for (std::size_t n : sizes())
        for (std::size_t align = 0; align < alignments; align++) {
            std::size_t const at = arena::margin + align;
            for (int c : {0, int{'x'}, 321, -1}) {
                for (std::size_t i = 0; i < n; i++)
                    block.expected(at)[i] = static_cast<unsigned char>(c);
                ASSERT_EQ(lum_memset(block.actual(at), c, n), block.actual(at));
                ASSERT_TRUE(block.agrees(at, at + n)) << "n=" << n << " +" << align << " c=" << c;
            }
            for (std::size_t i = 0; i < n; i++)
                block.expected(at)[i] = 0;
            lum_bzero(block.actual(at), n);
            ASSERT_TRUE(block.agrees(at, at + n)) << "n=" << n << " +" << align;
        }
}

TEST_P(VectorPath, StrdupAndStrjoinMatchAByteLoop)
{
    fenced_pages pages;
    pages.fill('\0');
    for (std::size_t n : sizes())
        for (std::size_t align = 0; align < alignments; align++) {
            const char *s1 = place_text(pages.boundary() - 160 + align, n);
            const char *s2 = place_text(pages.end() - (n % 37) - 1, n % 37);
            std::string const joined = std::string(s1) + s2;
            char *copy = lum_strdup(s1);
            char *join = lum_strjoin(s1, s2);
            ASSERT_NE(copy, nullptr);
            ASSERT_NE(join, nullptr);
            EXPECT_EQ(std::memcmp(copy, s1, n + 1), 0) << "n=" << n << " +" << align;
            EXPECT_EQ(std::memcmp(join, joined.c_str(), joined.size() + 1), 0)
                << "n=" << n << " +" << align;
            std::free(copy);
            std::free(join);
        }
}

// The paths of this target that this processor can take: portable, SSE2 and
// AVX2 on x86-64, portable and NEON on aarch64, portable alone elsewhere.
std::vector<lum_path> paths_here()
{
    std::vector<lum_path> here;
    for (lum_path path : {lum_path::portable, lum_path::sse2, lum_path::avx2, lum_path::neon})
        if (lum_path_available(path))
            here.push_back(path);
    return here;
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorPath, testing::ValuesIn(paths_here()), path_name);

} // namespace
