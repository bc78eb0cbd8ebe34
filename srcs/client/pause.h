#ifndef PAUSE_H
#define PAUSE_H

// The pause after every signal the client sends, the link's only pacing.

#include <chrono>

// The pause after every signal: returns once signal_pause has passed since
// it was called, never sooner.
void pause_after_signal() noexcept;
// The margin the pause leaves for waking from its sleep, as the pauses so far
// in this process have taught it.
[[nodiscard]] std::chrono::nanoseconds pause_wake_up_margin() noexcept;

// What the pause saw while it slept: the server exited (the pause was cut
// short), or a reply became readable (the pause still ran to its end).
struct s_pause_seen {
    bool exited;
    bool reply;
};
using t_pause_seen = s_pause_seen;

// The pause after a signal, watching pidfd (a pidfd of the server) and
// replies (a signalfd) while it sleeps, either -1 for none: it returns as
// soon as pidfd reads as exited, else once signal_pause has passed since the
// call, never sooner. A reply that comes in the last wake-up margin, while
// the pause watches the clock, is seen by the next look.
[[nodiscard]] t_pause_seen pause_watching(int pidfd, int replies) noexcept;

#endif
