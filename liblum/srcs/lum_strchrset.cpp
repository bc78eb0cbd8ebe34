// lum_strchrset: returns the position, in set, of the first character of set
// (in the order of set) that occurs in s; null when none does. The terminator
// of set is never tested, so the terminator of s never matches.

#include "liblum.h"

char *lum_strchrset(const char *s, const char *set) noexcept
{
    for (; *set != '\0'; set++)
        if (lum_strchr(s, *set) != nullptr)
            return const_cast<char *>(set);
    return nullptr;
}
