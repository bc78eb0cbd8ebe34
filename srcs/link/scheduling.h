#ifndef SCHEDULING_H
#define SCHEDULING_H

// What both programs ask of the kernel's timers and scheduler, so that each
// end of the link wakes and runs as soon as a signal or a pause's end comes.
// Without either they only come later than they could: never too soon.

#include <chrono>

// Sleeps end up to the timer slack late, 50 microseconds by default; at one
// nanosecond they end as soon as the machine can wake the process, which the
// pause relies on. False when the kernel refused.
[[nodiscard]] bool tighten_timer_slack() noexcept;

// The slice both programs ask the scheduler for (Linux 6.12 or later; an
// older kernel refuses it, and the programs go on with the default).
constexpr std::chrono::microseconds scheduler_slice{100};
[[nodiscard]] bool ask_for_short_slices() noexcept;

#endif
