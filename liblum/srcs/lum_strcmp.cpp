// lum_strcmp: returns 0 when s1 and s2 are equal, otherwise the first pair of
// differing bytes subtracted as unsigned values, the byte of s1 minus that of s2.

#include "liblum.h"

int lum_strcmp(const char *s1, const char *s2) noexcept
{
    for (; *s1 != '\0' && *s1 == *s2; s1++, s2++)
        continue;
    return *reinterpret_cast<const unsigned char *>(s1) -
           *reinterpret_cast<const unsigned char *>(s2);
}
