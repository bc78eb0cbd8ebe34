#ifndef LINES_H
#define LINES_H

// The client's other form, `client PID` with lines on standard input: each
// line a message of its own, sent as it is read.

#include "ack_sender.h"

// Whether standard input gives lines: a pipe or FIFO, a socket or a regular
// file. A terminal, any other character device (/dev/null), a block device,
// a directory, or a standard input that is closed gives none. Asked before
// the client opens any descriptor, which would otherwise take fd 0's place.
[[nodiscard]] bool input_gives_lines() noexcept;

// Sends each line of standard input to server_pid in mode, in order, the
// newline not included, until the input ends; returns the client's exit
// status: exit_sent once every line was printed (or sent, facing a plain
// receiver); exit_failed at the first that was not, or that could not be
// read; exit_refused at a line that cannot be a message, named, the lines
// before it delivered. Every status but exit_sent has written one line on
// standard error.
[[nodiscard]] int send_lines(int server_pid, client_mode mode) noexcept;

#endif
