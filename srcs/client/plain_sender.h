#ifndef PLAIN_SENDER_H
#define PLAIN_SENDER_H

#include "wire.h"

// The sending side: send_char sends the low seven bits of c, send_message
// every byte of msg and then the terminator. Both return 1, or 0 at the
// first signal that could not be sent (errno says why), sending nothing more.
[[nodiscard]] int send_char(int server_pid, char c) noexcept;
[[nodiscard]] int send_message(int server_pid, const char *msg) noexcept;

#endif
