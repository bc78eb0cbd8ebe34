// lum_strchr: returns the first position in s of the character c, or null. The
// terminator is examined too, so c == 0 finds the end of s, and a NUL tested
// against a character set always belongs to it. Each byte is read as a signed
// char, so c is a character as it stands in a text: 233 never matches a byte.

#include "liblum.h"

char *lum_strchr(const char *s, int c) noexcept
{
    for (;; s++) {
        if (static_cast<signed char>(*s) == c)
            return const_cast<char *>(s);
        if (*s == '\0')
            return nullptr;
    }
}
