// lum_strjoinfree: as lum_strjoin, for owned texts. On success it releases s1,
// then s2, and returns the join; on failure (a null argument, no memory) it
// returns null and releases nothing, so the caller still owns both.

#include <cstdlib>

#include "liblum.h"

char *lum_strjoinfree(char *s1, char *s2) noexcept
{
    char *joined = lum_strjoin(s1, s2);
    if (joined == nullptr)
        return nullptr;
    std::free(s1);
    std::free(s2);
    return joined;
}
