// A receiver for the client's tests: prints its pid, then '1' for every
// SIGUSR1 and '0' for every SIGUSR2 it takes, until it is terminated. Both
// signals stay blocked and are taken with sigtimedwait, so nothing of the
// server's code stands between a signal and its record. It looks for the
// next signal without sleeping, as the server's busy wait does: a process
// woken from a sleep now and then runs later than the link's pause, and a
// second signal of a kind that comes meanwhile is lost.

#include <signal.h> // NOLINT(modernize-deprecated-headers): sigtimedwait is POSIX
#include <unistd.h>

#include <cerrno>

#include "recording.h"

int main()
{
    if (!start_recording())
        return 1;
    sigset_t const link = link_signals();
    timespec const at_once{0, 0};
    for (;;) {
        int const sig = sigtimedwait(&link, nullptr, &at_once);
        if (sig < 0 && errno != EAGAIN && errno != EINTR)
            return 1;
        char const bit = sig == SIGUSR1 ? '1' : '0';
        if (sig > 0 && write(STDOUT_FILENO, &bit, 1) != 1)
            return 1;
    }
}
