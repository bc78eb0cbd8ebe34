#ifndef CROWD_ROWS_H
#define CROWD_ROWS_H

// The reliability benchmark's crowds: hundreds of clients started at once
// beside the same messages one after another, and the time of a session's
// bit with a thousand senders waiting in line beside it with none.

#include <cstddef>
#include <string>

#include "child_processes.h"
#include "ping_pong.h"

// Runs the crowds whose row names hold only and prints their table; false
// when a server could not be started. case_base numbers the messages.
bool run_crowds(const cpu_list &cpus, std::size_t case_base, const std::string &only);

// Runs the per-bit comparison with and without waiters and prints it, as a
// ratio to ping_pong's round trip too.
bool run_line_cost(const cpu_list &cpus, const s_ping_pong &ping_pong);

#endif
