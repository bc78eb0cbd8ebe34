#ifndef PLAIN_SENDER_H
#define PLAIN_SENDER_H

#include <chrono>

#include "wire.h"

// The time a receiver of the plain link may take to print a line, a byte:
// it prints one write a byte and takes no signal meanwhile, so the next
// message waits that long after one of n bytes. A write of a byte costs
// some 1 us to a pipe or a file and 3 to 5 us to a pseudo-terminal here;
// this leaves room for a slower terminal.
constexpr std::chrono::microseconds plain_print_per_byte{10};

// The plain link's sending side: send_char sends the low seven bits of c with
// kill, each signal followed by the pause; send_message every byte of msg and
// then the terminator. Both return plain_sent; plain_failed at the first
// signal that could not be sent (errno says why); plain_server_exited once the
// watched pidfd has read as exited. Either failure sends nothing more.
constexpr int plain_sent = 1;
constexpr int plain_failed = 0;
constexpr int plain_server_exited = -1;

[[nodiscard]] int send_char(int server_pid, char c) noexcept;
[[nodiscard]] int send_message(int server_pid, const char *msg) noexcept;

// The pidfd of server_pid that the pauses watch (-1, the start, watches
// nothing): set before the first send_char of a message. A zombie still
// takes signals; only the pidfd shows that the server has exited. Once it
// has read as exited, no further signal is sent: an exit seen in the pause
// after a character's last signal is reported by the next send_char, so a
// message whose every signal went out is sent.
void watch_server_exit(int pidfd) noexcept;

#endif
