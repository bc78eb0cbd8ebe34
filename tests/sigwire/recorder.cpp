// A receiver for the client's tests: prints its pid, then '1' for every
// SIGUSR1 and '0' for every SIGUSR2 it takes, until it is terminated. Both
// signals stay blocked and are taken with sigwaitinfo, so nothing of the
// server's code stands between a signal and its record.

#include <signal.h> // NOLINT(modernize-deprecated-headers): sigwaitinfo is POSIX
#include <unistd.h>

#include <cstdio>

int main()
{
    sigset_t link;
    sigemptyset(&link);
    sigaddset(&link, SIGUSR1);
    sigaddset(&link, SIGUSR2);
    sigprocmask(SIG_BLOCK, &link, nullptr);
    std::printf("%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    for (;;) {
        int const sig = sigwaitinfo(&link, nullptr);
        char const bit = sig == SIGUSR1 ? '1' : '0';
        if (sig > 0 && write(STDOUT_FILENO, &bit, 1) != 1)
            return 1;
    }
}
