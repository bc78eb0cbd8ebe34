// The path the primitives take: the processor's best unless a test or a
// benchmark forces another.

#include "lum_simd.h"

std::atomic<lum_path> lum_chosen_path{lum_path::unchosen};

namespace {

lum_path best_path() noexcept
{
    __builtin_cpu_init();
    return static_cast<bool>(__builtin_cpu_supports("avx2")) ? lum_path::avx2 : lum_path::sse2;
}

} // namespace

lum_path lum_choose_path() noexcept
{
    lum_path const path = best_path();
    lum_chosen_path.store(path, std::memory_order_relaxed);
    return path;
}

bool lum_path_available(lum_path path) noexcept
{
    return path != lum_path::avx2 || best_path() == lum_path::avx2;
}

void lum_force_path(lum_path path) noexcept
{
    lum_chosen_path.store(path, std::memory_order_relaxed);
}
