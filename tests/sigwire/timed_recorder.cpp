// A receiver for the link's tests that keeps more than the bits: prints its
// pid, then one line for every SIGUSR1 or SIGUSR2 it takes,
//   "<bit> <si_code> <si_value> <nanoseconds>\n",
// bit '1' for SIGUSR1 and '0' for SIGUSR2, the time on the monotonic clock,
// until it is terminated. It answers nothing, as any plain receiver.
// Both signals stay blocked, and it looks for the next one without sleeping:
// a sleeper's late wake-up would shorten the pause it reports after a bit.

#include <signal.h> // NOLINT(modernize-deprecated-headers): sigtimedwait is POSIX
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

int main()
{
    sigset_t link;
    sigemptyset(&link);
    sigaddset(&link, SIGUSR1);
    sigaddset(&link, SIGUSR2);
    if (sigprocmask(SIG_BLOCK, &link, nullptr) != 0)
        return 1;
    std::printf("%d\n", static_cast<int>(getpid()));
    if (std::fflush(stdout) != 0)
        return 1;
    timespec const no_wait{0, 0};
    for (;;) {
        siginfo_t info{};
        int const sig = sigtimedwait(&link, &info, &no_wait);
        if (sig < 0 && errno != EAGAIN && errno != EINTR)
            return 1;
        if (sig < 0)
            continue;
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return 1;
        char line[96];
        int const length =
            std::snprintf(line, sizeof line, "%c %d %d %lld\n", sig == SIGUSR1 ? '1' : '0',
                          info.si_code, info.si_value.sival_int,
                          static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
        if (length <= 0 || write(STDOUT_FILENO, line, static_cast<std::size_t>(length)) != length)
            return 1;
    }
}
