#ifndef LINK_TEST_SUPPORT_H
#define LINK_TEST_SUPPORT_H

// For the tests that move real signals: the programs' paths, and a sender
// that paces itself exactly as the client does, so that a test can send
// what the client never would.

#include <sys/types.h>

#include <string>
#include <vector>

#include "child_process.h"

// A program of this build that every user may run: the build's own path, or
// a copy that others can reach when the build's folder keeps them out.
const char *for_every_user(const char *program);

extern const char *const server_path;
extern const char *const client_path;
extern const char *const recorder_path;

// Sends one signal per '1' (SIGUSR1) or '0' (SIGUSR2) of bits, each followed
// by the link's pause; false when a kill failed.
bool send_bits(pid_t pid, const std::string &bits);

// A receiver that takes both user signals with a shell's trap, as a process
// that catches them for its own purposes would: it writes "ready" and a
// newline once the trap is set, and exits with exiting_receiver_status soon
// after the first signal it takes.
constexpr int exiting_receiver_status = 3;
std::vector<std::string> exiting_receiver_argv();

// How long a test waits for a line it expects.
constexpr milliseconds line_timeout{5000};

// Expects the server's next output to be text and a newline, and nothing
// before it; expect_nothing_more_printed, that nothing follows for twice the
// resynchronisation pause.
void expect_printed(child_process &server, const std::string &text);
void expect_nothing_more_printed(child_process &server);

// Fills the pipe on the standard output of the process pid to the brim, so
// that its next write blocks until the test reads; returns what it wrote.
std::string fill_output_pipe(pid_t pid);

#endif
