// lum_concat_free: returns a new owned text holding str1 followed by str2, and
// releases str1, then str2, in every case. Null when memory runs out or when
// either argument is null (as when a failed lum_strdup is passed straight in),
// so a caller that hands over its only references leaks nothing either way.

#include <cstdlib>

#include "liblum.h"

char *lum_concat_free(char *str1, char *str2) noexcept
{
    char *joined = nullptr;
    if (str1 != nullptr && str2 != nullptr) {
        std::size_t const len1 = lum_strlen(str1);
        std::size_t const len2 = lum_strlen(str2);
        // The zero-filled block brings its own terminator.
        joined = static_cast<char *>(lum_memalloc(len1 + len2 + 1));
        if (joined != nullptr) {
            lum_memmove(joined, str1, len1);
            lum_memmove(joined + len1, str2, len2);
        }
    }
    std::free(str1);
    std::free(str2);
    return joined;
}
