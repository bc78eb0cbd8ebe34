// lum_strdup: returns a new owned copy of src in a block of exactly its length
// + 1 bytes; null when memory runs out.

#include <cstdlib>

#include "liblum.h"

char *lum_strdup(const char *src) noexcept
{
    std::size_t const size = lum_strlen(src) + 1;
    auto *copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr)
        return nullptr;
    lum_memmove(copy, src, size);
    return copy;
}
