#ifndef RECORDING_H
#define RECORDING_H

// The start the tests' two plain receivers share: both user signals blocked,
// so that they wait to be taken with sigtimedwait, then the pid line. False
// when either fails.

#include <unistd.h>

#include <cstdio>

#include "sigwire.h"
#include "wire.h"

inline bool start_recording()
{
    sigset_t const link = link_signals();
    if (sigprocmask(SIG_BLOCK, &link, nullptr) != 0)
        return false;
    std::printf("%d\n", static_cast<int>(getpid()));
    return std::fflush(stdout) == 0;
}

#endif
