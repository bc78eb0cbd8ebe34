#ifndef PING_PONG_H
#define PING_PONG_H

// The stop-and-wait peer of the acknowledged link: two processes that block
// the signal and wait in sigwaitinfo, one signal each way per round trip,
// queued through a pidfd with a value as the link's are.

#include "child_processes.h"

struct s_ping_pong {
    double round_trip_ns = 0;   // wall time per round trip, the median of the runs
    double starter_cpu_ns = 0;  // each end's processor time per round trip
    double answerer_cpu_ns = 0; // (user and system), the same run's
    bool measured = false;
};

// Both ends pinned to cpus.
s_ping_pong measure_ping_pong(const cpu_list &cpus);

#endif
