// The path the primitives take: the processor's best unless a test or a
// benchmark forces another.

#include "lum_simd.h"

std::atomic<lum_path> lum_chosen_path{lum_path::unchosen};

namespace {

#if defined(LUM_X86_64_PATHS)
lum_path best_path() noexcept
{
    __builtin_cpu_init();
    return static_cast<bool>(__builtin_cpu_supports("avx2")) ? lum_path::avx2 : lum_path::sse2;
}
#elif defined(LUM_NEON_PATH)
// Every ARMv8-A processor has NEON: nothing to ask.
lum_path best_path() noexcept
{
    return lum_path::neon;
}
#else
lum_path best_path() noexcept
{
    return lum_path::portable;
}
#endif

} // namespace

lum_path lum_choose_path() noexcept
{
    lum_path const path = best_path();
    lum_chosen_path.store(path, std::memory_order_relaxed);
    return path;
}

bool lum_path_available(lum_path path) noexcept
{
    switch (path) {
    case lum_path::unchosen:
    case lum_path::portable:
        return true;
    case lum_path::sse2:
        return best_path() == lum_path::sse2 || best_path() == lum_path::avx2;
    case lum_path::avx2:
    case lum_path::neon:
        return best_path() == path;
    }
    return false;
}

void lum_force_path(lum_path path) noexcept
{
    lum_chosen_path.store(path, std::memory_order_relaxed);
}
