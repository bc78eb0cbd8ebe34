#ifndef LINK_PEERS_H
#define LINK_PEERS_H

// The peers the link's tests put on either end: the client in a mode of
// their choice, and a timed recorder that keeps every signal it is sent with
// its code, its value and the time it came.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

extern const char *const timed_recorder_path;

// The client's argv for a message to pid, with SIGWIRE_MODE set to mode in
// its environment, or left unset when mode is empty (the default mode).
std::vector<std::string> client_argv(const std::string &mode, pid_t pid,
                                     const std::string &message);

struct s_recorded_signal {
    char bit; // '1' for SIGUSR1, '0' for SIGUSR2
    int code; // si_code: SI_USER for kill, SI_QUEUE for a marked bit
    int value;
    // When it came, on the monotonic clock: after not_before, by taken.
    std::chrono::nanoseconds not_before;
    std::chrono::nanoseconds taken;
};
using t_recorded_signal = s_recorded_signal;

// Starts the timed recorder on processor cpu (-1: anywhere) and reads its
// pid line; the recorder is null when it did not come.
std::unique_ptr<child_process> start_timed_recorder(int cpu);

// Reads up to count signals from the recorder, waiting until timeout at most.
std::vector<t_recorded_signal> read_recorded(child_process &recorder, std::size_t count,
                                             milliseconds timeout);

// The recorded bits as a text of '1' and '0'.
std::string bits_recorded(const std::vector<t_recorded_signal> &signals);

#endif
