// A receiver for the link's tests that keeps more than the bits: prints its
// pid, then one line for every SIGUSR1 or SIGUSR2 it takes,
//   "<bit> <si_code> <si_value> <not before> <taken>\n",
// bit '1' for SIGUSR1 and '0' for SIGUSR2, until it is terminated. It
// answers nothing, as any plain receiver.
//
// The two times, in nanoseconds on the monotonic clock, bound when the
// signal came: it was not yet there when a look found nothing (not before),
// and it was there when it was taken. Both signals stay blocked and the
// recorder looks for the next one without sleeping, so the bounds are a
// microsecond apart unless the recorder was kept from running; then they
// widen, and a test that judges a pause by them never blames the sender.

#include <signal.h> // NOLINT(modernize-deprecated-headers): sigtimedwait is POSIX
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "recording.h"

namespace {

// The monotonic clock in nanoseconds, or -1 when it cannot be read.
long long now()
{
    timespec time{};
    if (clock_gettime(CLOCK_MONOTONIC, &time) != 0)
        return -1;
    return static_cast<long long>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool record(int sig, const siginfo_t &info, long long not_before, long long taken)
{
    char line[128];
    int const length =
        std::snprintf(line, sizeof line, "%c %d %d %lld %lld\n", sig == SIGUSR1 ? '1' : '0',
                      info.si_code, info.si_value.sival_int, not_before, taken);
    return length > 0 && write(STDOUT_FILENO, line, static_cast<std::size_t>(length)) == length;
}

} // namespace

int main()
{
    if (!start_recording())
        return 1;
    sigset_t const link = link_signals();
    timespec const no_wait{0, 0};
    // The start of the last look that found nothing. When the next signal
    // was already there as the last one was taken, no look came between,
    // and it keeps the bound of the last one.
    long long nothing_since = now();
    for (;;) {
        long long const looked = now();
        siginfo_t info{};
        int const sig = sigtimedwait(&link, &info, &no_wait);
        if (sig < 0 && errno != EAGAIN && errno != EINTR)
            return 1;
        if (sig < 0) {
            nothing_since = looked;
            continue;
        }
        long long const taken = now();
        if (looked < 0 || taken < 0 || !record(sig, info, nothing_since, taken))
            return 1;
    }
}
