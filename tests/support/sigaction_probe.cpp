/*
 * While fail_at is non-zero, counts sigaction calls and turns the one whose number matches into an
 * EINVAL failure.
 */
#include "sigaction_probe.h"

#include <signal.h> // NOLINT(modernize-deprecated-headers): sigaction is POSIX

#include <cerrno>

extern "C" int __real_sigaction(int sig, const struct sigaction *action, struct sigaction *old);

namespace {

long fail_at = 0;
long calls = 0;

} // namespace

extern "C" int __wrap_sigaction(int sig, const struct sigaction *action, struct sigaction *old)
{
    // The count runs on past fail_at: with 2, the first and third calls pass on.
    if (fail_at != 0 && ++calls == fail_at) {
        errno = EINVAL;
        return -1;
    }
    return __real_sigaction(sig, action, old);
}

namespace sigaction_probe {

void start(long fail_at_call)
{
    calls = 0;
    fail_at = fail_at_call;
}

void stop()
{
    fail_at = 0;
}

} // namespace sigaction_probe
