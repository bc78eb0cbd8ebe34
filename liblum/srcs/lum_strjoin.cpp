// lum_strjoin: returns a new owned text holding s1 followed by s2, in a block of
// exactly both lengths + 1 bytes. Null when either argument is null or memory
// runs out. Neither argument is changed or released.

#include <cstdlib>

#include "liblum.h"

char *lum_strjoin(const char *s1, const char *s2) noexcept
{
    if (s1 == nullptr || s2 == nullptr)
        return nullptr;
    std::size_t const len1 = lum_strlen(s1);
    std::size_t const len2 = lum_strlen(s2);
    auto *joined = static_cast<char *>(std::malloc(len1 + len2 + 1));
    if (joined == nullptr)
        return nullptr;
    lum_memmove(joined, s1, len1);
    lum_memmove(joined + len1, s2, len2 + 1);
    return joined;
}
