#ifndef CLIENT_LINK_H
#define CLIENT_LINK_H

// The client's end of the link: the system calls around ack_client_rules.

#include "ack_rules.h"

// Sends msg to server_pid in mode and returns the client's exit status; for
// any status but exit_sent it has written one line on standard error.
[[nodiscard]] int send_over_link(int server_pid, const char *msg, ack_mode mode) noexcept;

#endif
