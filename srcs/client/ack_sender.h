#ifndef ACK_SENDER_H
#define ACK_SENDER_H

// The client's end of the link: the target check before the first signal,
// then the plain link (send_message) or the system calls around
// ack_client_rules.

#include <cstdint>

#include "ack_rules.h"

// SIGWIRE_MODE: plain is the plain link exactly, sent by send_message; the
// other two are the rules' modes that listen (ack_mode).
enum class client_mode : std::uint8_t {
    automatic,
    plain,
    acknowledged,
};

// Sends msg to server_pid in mode and returns the client's exit status; for
// any status but exit_sent it has written one line on standard error.
// exit_refused: the process would not take the link's signals (it would be
// ended by one, or ignores one), and nothing was sent.
[[nodiscard]] int send_over_link(int server_pid, const char *msg, client_mode mode) noexcept;

#endif
