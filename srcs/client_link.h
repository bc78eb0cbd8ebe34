#ifndef CLIENT_LINK_H
#define CLIENT_LINK_H

// The client's end of the link: the system calls around ack_client_rules.

#include "ack_rules.h"

// Sends msg to server_pid in mode and returns the client's exit status; for
// any status but exit_sent it has written one line on standard error.
// exit_refused: the process would not take the link's signals (it would be
// ended by one, or ignores one), and nothing was sent.
[[nodiscard]] int send_over_link(int server_pid, const char *msg, ack_mode mode) noexcept;

// The pause after a signal, watching fd (a pidfd; -1 for none) while it
// sleeps: true, the pause cut short, as soon as fd reads as exited; false
// once signal_pause has passed since the call, never sooner.
[[nodiscard]] bool pause_watching(int fd) noexcept;

#endif
