#ifndef KILL_PROBE_H
#define KILL_PROBE_H

// Captures the program's kill calls through the linker's --wrap while it is
// started: each call is recorded with the time it was made and sends
// nothing, so a sender can be tested without any process receiving its
// signals. Outside a start/stop pair the calls pass on.

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace kill_probe {

struct kill_call {
    pid_t pid;
    int sig;
    std::chrono::steady_clock::time_point at;
};

// Starts capturing afresh. The fail_at-th call from now fails with error in
// errno; with 0 every call succeeds.
void start(long fail_at = 0, int error = 0);
void stop();

// Runs after the at-th call from the next start has been recorded, before it
// returns: for a test to change the world at an exact signal (a receiver that
// exits there). Cleared by every start after that one.
void after_call(long at, void (*hook)());

const std::vector<kill_call> &calls();

} // namespace kill_probe

#endif
