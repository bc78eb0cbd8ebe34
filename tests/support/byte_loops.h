#ifndef BYTE_LOOPS_H
#define BYTE_LOOPS_H

// The primitives as plain byte loops, one byte a step: what the tests, the
// fuzzer and the benchmarks hold the library's fast paths against.

#include <cstddef>
#include <cstdlib>
#include <type_traits>

// The number of bytes before the first NUL of s.
inline std::size_t byte_strlen(const char *s)
{
    std::size_t n = 0;
    while (s[n] != '\0')
        n++;
    return n;
}

// The byte value, 0 to 255, that holds the character c as a plain char holds
// it: c itself from 0 to 127, and c + 256 from -128 to -1 where char is
// signed, c from 128 to 255 where it is unsigned; -1 for any other int.
inline int byte_value_of(int c)
{
    constexpr bool signed_char = std::is_signed_v<char>;
    if (c >= 0 && c <= 127)
        return c;
    if (signed_char && c >= -128 && c < 0)
        return c + 256;
    if (!signed_char && c >= 128 && c <= 255)
        return c;
    return -1;
}

// The first byte of s, its terminator included, that holds the character c;
// null when there is none.
inline const char *byte_strchr(const char *s, int c)
{
    int const value = byte_value_of(c);
    for (;; s++) {
        if (static_cast<unsigned char>(*s) == value)
            return s;
        if (*s == '\0')
            return nullptr;
    }
}

// The first byte of set, in the order of set, that some byte of s before its
// terminator equals; null when there is none.
inline const char *byte_strchrset(const char *s, const char *set)
{
    for (; *set != '\0'; set++)
        for (const char *p = s; *p != '\0'; p++)
            if (static_cast<unsigned char>(*p) == static_cast<unsigned char>(*set))
                return set;
    return nullptr;
}

// The first pair of differing bytes, s1's minus s2's as unsigned values; 0 for
// equal texts.
inline int byte_strcmp(const char *s1, const char *s2)
{
    std::size_t i = 0;
    while (s1[i] != '\0' && s1[i] == s2[i])
        i++;
    return static_cast<unsigned char>(s1[i]) - static_cast<unsigned char>(s2[i]);
}

// Copies len bytes from src to dst, which may overlap, in the direction that
// reads every byte before it is overwritten.
inline void byte_memmove(unsigned char *dst, const unsigned char *src, std::size_t len)
{
    if (dst < src)
        for (std::size_t i = 0; i < len; i++)
            dst[i] = src[i];
    else
        for (std::size_t i = len; i > 0; i--)
            dst[i - 1] = src[i - 1];
}

// Writes byte into the len bytes from b on.
inline void byte_memset(unsigned char *b, unsigned char byte, std::size_t len)
{
    for (std::size_t i = 0; i < len; i++)
        b[i] = byte;
}

// A new malloc'd text holding s1 followed by s2; null when memory runs out.
inline char *byte_strjoin(const char *s1, const char *s2)
{
    std::size_t const len1 = byte_strlen(s1);
    std::size_t const len2 = byte_strlen(s2);
    auto *joined = static_cast<char *>(std::malloc(len1 + len2 + 1));
    if (joined == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < len1; i++)
        joined[i] = s1[i];
    for (std::size_t i = 0; i <= len2; i++)
        joined[len1 + i] = s2[i];
    return joined;
}

#endif
