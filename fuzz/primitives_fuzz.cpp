// Drives the primitives that scan or copy with arbitrary bytes, sizes and
// offsets, on a path the input chooses, and aborts when one disagrees with a
// plain byte loop.
//
// The input's first bytes are the path, two offsets, a shift, a character and
// a fill byte; the rest is the text, which may hold NULs of its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "liblum.h"
#include "lum_simd.h"

namespace {

constexpr std::size_t header_size = 6;
constexpr std::size_t slack = 64;

void check(bool agrees)
{
    if (!agrees)
        std::abort();
}

const char *byte_strchr(const char *s, int c)
{
    for (;; s++) {
        if (static_cast<signed char>(*s) == c)
            return s;
        if (*s == '\0')
            return nullptr;
    }
}

int byte_strcmp(const char *s1, const char *s2)
{
    std::size_t i = 0;
    while (s1[i] != '\0' && s1[i] == s2[i])
        i++;
    return static_cast<unsigned char>(s1[i]) - static_cast<unsigned char>(s2[i]);
}

lum_path path_of(std::uint8_t byte)
{
    constexpr lum_path paths[] = {lum_path::portable, lum_path::sse2, lum_path::avx2};
    lum_path const path = paths[byte % 3];
    return lum_path_available(path) ? path : lum_path::sse2;
}

// Two texts from the same bytes at offsets of their own; the second one has
// its byte at shift changed, so that the comparison has a difference to find.
void texts(const std::vector<char> &bytes, std::size_t offset1, std::size_t offset2, char c,
           std::size_t shift)
{
    std::size_t const n = bytes.size();
    std::vector<char> block1(n + 1 + slack);
    std::vector<char> block2(n + 1 + slack);
    char *s1 = block1.data() + offset1;
    char *s2 = block2.data() + offset2;
    std::copy(bytes.begin(), bytes.end(), s1);
    std::copy(bytes.begin(), bytes.end(), s2);
    s1[n] = '\0';
    s2[n] = '\0';
    if (shift < n)
        s2[shift] = c;
    check(lum_strlen(s1) == std::strlen(s1));
    check(lum_strchr(s1, c) == byte_strchr(s1, c));
    check(lum_strchr(s1, static_cast<unsigned char>(c)) ==
          byte_strchr(s1, static_cast<unsigned char>(c)));
    check(lum_strcmp(s1, s2) == byte_strcmp(s1, s2));
    check(lum_strcmp(s2, s1) == byte_strcmp(s2, s1));
}

// A copy within one block, shift bytes up or down, and a fill, each against
// the byte loop on a twin block.
void copies(const std::vector<char> &bytes, std::size_t offset, std::size_t shift, char fill)
{
    std::size_t const n = bytes.size();
    std::vector<unsigned char> actual(n + 2 * slack);
    std::copy(bytes.begin(), bytes.end(), actual.begin() + slack);
    std::vector<unsigned char> expected = actual;
    bool const upward = (shift & 1U) != 0;
    std::size_t const from = upward ? offset : offset + shift / 2;
    std::size_t const to = upward ? offset + shift / 2 : offset;
    std::size_t const len = actual.size() - std::max(from, to);
    std::memmove(expected.data() + to, expected.data() + from, len);
    lum_memmove(actual.data() + to, actual.data() + from, len);
    check(actual == expected);
    std::memset(expected.data() + offset, fill, n);
    lum_memset(actual.data() + offset, fill, n);
    check(actual == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < header_size)
        return 0;
    lum_force_path(path_of(data[0]));
    std::size_t const offset1 = data[1] % slack;
    std::size_t const offset2 = data[2] % slack;
    std::size_t const shift = data[3];
    auto const c = static_cast<char>(data[4]);
    auto const fill = static_cast<char>(data[5]);
    std::vector<char> const bytes(data + header_size, data + size);
    texts(bytes, offset1, offset2, c, shift);
    copies(bytes, offset1, shift % slack, fill);
    return 0;
}
