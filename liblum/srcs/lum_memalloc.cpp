// lum_memalloc: returns a new block of exactly size bytes, every one zero, for
// the caller to free; null when size is 0 (nothing is allocated) or when
// memory runs out.

#include <cstdlib>

#include "liblum.h"

void *lum_memalloc(std::size_t size) noexcept
{
    if (size == 0)
        return nullptr;
    void *block = std::malloc(size);
    if (block == nullptr)
        return nullptr;
    lum_bzero(block, size);
    return block;
}
