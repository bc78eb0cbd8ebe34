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

// The pause after a signal, watching fd (a pidfd; -1 for none) while it
// sleeps: true, the pause cut short, as soon as fd reads as exited; false
// once signal_pause has passed since the call, never sooner.
[[nodiscard]] bool pause_watching(int fd) noexcept;

#endif
