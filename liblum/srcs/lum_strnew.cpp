// lum_strnew: returns a new empty text with room for size characters: a block
// of size + 1 bytes, every one zero, for the caller to free. Null when memory
// runs out, or when size + 1 does not fit a size_t, since a smaller block than
// the caller counts on would be worse than none.

#include <cstdint>
#include <cstdlib>

#include "liblum.h"

char *lum_strnew(std::size_t size) noexcept
{
    if (size == SIZE_MAX)
        return nullptr;
    void *block = std::malloc(size + 1);
    if (block == nullptr)
        return nullptr;
    lum_bzero(block, size + 1);
    return static_cast<char *>(block);
}
