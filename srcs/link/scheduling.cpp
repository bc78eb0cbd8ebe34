// What both programs ask of the timers and the scheduler. Both ends of the
// link run a few microseconds at a time and wait for each other; a task with
// a short slice gets an early deadline, so that when a signal wakes it on a
// busy processor it runs at once instead of after the running task's slice.

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "scheduling.h"

namespace {

// The kernel's struct sched_attr, which the C library does not declare.
struct s_sched_attr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime; // for SCHED_OTHER, the slice asked for
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
    std::uint32_t sched_util_min;
    std::uint32_t sched_util_max;
};

} // namespace

bool ask_for_short_slices() noexcept
{
    s_sched_attr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_OTHER;
    attr.sched_runtime =
        static_cast<std::uint64_t>(std::chrono::nanoseconds(scheduler_slice).count());
    return syscall(SYS_sched_setattr, 0, &attr, 0U) == 0;
}

bool tighten_timer_slack() noexcept
{
    return prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
}
