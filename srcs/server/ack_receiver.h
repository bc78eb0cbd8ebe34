#ifndef ACK_RECEIVER_H
#define ACK_RECEIVER_H

// The server's side of the acknowledged link: the system calls around
// ack_server_rules. The handler queues each marked signal and passes plain
// ones to sig_handler_1 and sig_handler_2; the receive loop takes the queue
// one signal at a time through the rules, sends their replies and takes
// their characters.

#include <chrono>

#include "ack_link.h"

// The signals link_handler takes: both user signals and the question_signal.
// Each waits while the handler runs for another, so that the handler is
// never re-entered.
[[nodiscard]] sigset_t served_signals() noexcept;

// The handler for the served signals (SA_SIGINFO), doing what
// handler_verdict says: a plain signal into the record, a marked one or a
// question into the queue, a plain one whose sender the kernel did not name
// into the queue for the loop to decide on. A plain signal during a session
// is dropped, as is one the full queue has no room for.
void link_handler(int sig_num, siginfo_t *info, void *context) noexcept;

// Checks that this kernel has pidfds, and notes the server's own pid for the
// rules; false when it has none: marked signals are then taken as plain ones,
// after one line on standard error.
[[nodiscard]] bool start_acknowledged_mode() noexcept;

// Whether a marked sender's message is being received.
[[nodiscard]] bool in_session() noexcept;

// Whether serve_acknowledged has something to do: a signal queued, a time
// the rules asked to be woken at come (a plain message's silence among
// them), or a look at the remembered senders due. Notes the plain signals
// counted meanwhile, which moves the silence's end.
[[nodiscard]] bool acknowledged_work_waiting() noexcept;

// Takes every queued signal through the rules, looks at the remembered
// senders when due, and gives the passing of time when it is due, doing what
// the rules direct: replies, characters, lines, a silent plain message ended.
void serve_acknowledged() noexcept;

// Holds the served signals back, so that the loop can look at the record and
// then sleep without missing a signal that comes in between.
void hold_link_signals() noexcept;

// With the signals held: sleeps with them let in for the sleep alone, until
// a signal comes, a sender the rules watch exits, or the rules' next time.
void sleep_for_signals() noexcept;

// Lets the served signals in again, for the plain busy wait.
void release_link_signals() noexcept;

#endif
