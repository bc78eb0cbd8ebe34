#ifndef ACK_SENDER_H
#define ACK_SENDER_H

// The client's end of the link in every mode: the system calls around
// ack_client_rules.

#include "ack_rules.h"

// Sends msg to server_pid in mode and returns the client's exit status; for
// any status but exit_sent it has written one line on standard error.
// exit_refused: the process would not take the link's signals (it would be
// ended by one, or ignores one), and nothing was sent.
[[nodiscard]] int send_over_link(int server_pid, const char *msg, ack_mode mode) noexcept;

#endif
