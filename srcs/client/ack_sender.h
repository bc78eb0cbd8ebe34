#ifndef ACK_SENDER_H
#define ACK_SENDER_H

// The client's end of the link: the target check before the first signal,
// then the plain link (send_message) or the system calls around
// ack_client_rules.

#include <cstddef>
#include <cstdint>

#include "ack_rules.h"

// SIGWIRE_MODE: plain is the plain link exactly, sent by send_message; the
// other two are the rules' modes that listen (ack_mode).
enum class client_mode : std::uint8_t {
    automatic,
    plain,
    acknowledged,
};

// The client's link to one server, held for every message it sends there
// in turn: the server's pidfd, taken once, so that no later message reaches
// a process that took over its pid; the replies' signalfd; the rules of the
// last message, which the next one follows; and, after a message sent
// plainly, the time the receiver may still be printing it. subject names
// the message in hand in a diagnostic ("line 3: "), or is empty.
struct s_client_link {
    int server_pid;
    int pidfd;
    int replies;
    client_mode mode;
    mark_layout layout;
    const char *subject;
    bool follows;
    t_ack_client rules;
    ack_clock::time_point printing_until;
};
using t_client_link = s_client_link;

// Readies link for server_pid in mode: takes its pidfd, checks its
// dispositions before the first signal, and in the modes that listen takes
// the replies. Returns the client's exit status so far: exit_sent to go on;
// exit_refused for a process that would not take the link's signals (it
// would be ended by one, or ignores one); exit_failed for one that cannot be
// signalled or checked. Either failure has written one line on standard
// error. close_link releases it whatever open_link returned.
[[nodiscard]] int open_link(t_client_link &link, int server_pid, client_mode mode) noexcept;
void close_link(t_client_link &link) noexcept;

// Sends the length bytes at msg (a NUL after them) over link as a message
// of its own, after the one before it, if any, is printed, and returns the
// client's exit status; for any status but exit_sent it has written one
// line on standard error.
[[nodiscard]] int send_on_link(t_client_link &link, const char *msg, std::size_t length) noexcept;

// Sends msg to server_pid in mode: open_link, send_on_link, close_link.
[[nodiscard]] int send_over_link(int server_pid, const char *msg, client_mode mode) noexcept;

#endif
