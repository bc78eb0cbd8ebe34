#ifndef ACK_LINK_H
#define ACK_LINK_H

// In the modes that listen our client marks every bit it sends (SI_QUEUE,
// with a value) and our server answers each marked bit: ack(j), "I hold bits
// 0 to j of this attempt", or busy(k), "not yours now". Any other signal is
// plain, the link of wire.h. The rules of both ends are in ack_rules.h; this
// header holds the mode's times and sizes and the calls both ends make.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ctime>

#include "marks.h"
#include "sigwire.h"
#include "wire.h"

// The mark's layouts are in marks.h. The longest message an argument can
// hold on Linux (MAX_ARG_STRLEN less its NUL): its bits and the terminator's
// must all have a number, at eight bits a character too.
constexpr std::size_t longest_message = 131071;
static_assert(8 * (longest_message + 1) <= mark_number_mask + 1);

// The client's probe: bit 0 sent once, and this long to hear from an
// acknowledging server before the message goes plain.
constexpr std::chrono::milliseconds probe_window{50};

// A bit without a reply is sent again after resend_after, then after twice
// as long each time up to resend_cap: a live client stays well clear of the
// server's resync_pause, so it never looks silent.
constexpr std::chrono::milliseconds resend_after{20};
constexpr std::chrono::milliseconds resend_cap{80};
static_assert(resend_cap * 2 <= resync_pause && probe_window < resync_pause);

// After a busy the client waits a random time in this range, then starts the
// message again under a new attempt number.
constexpr std::chrono::microseconds busy_backoff_least{1000};
constexpr std::chrono::microseconds busy_backoff_most{5000};

// With no reply of its attempt for this long the client gives up. The server
// keeps a finished message's memory this long after its last reply, so that
// a client still repeating its final bit is always answered.
constexpr std::chrono::seconds give_up_after{5};

// How many senders' finished messages the server remembers at once. Each
// client has one message and its entry goes when it exits, so sixteen
// clients at once need sixteen; the rest is room for exits not yet seen.
constexpr std::size_t finished_memory = 64;

// The time from now until until on the monotonic clock, none when it has
// passed: a ppoll timeout.
[[nodiscard]] timespec time_until(std::chrono::steady_clock::time_point until) noexcept;

// A pidfd of pid (Linux 5.3 or later), or -1 with errno set. It becomes
// readable when pid exits; a zombie still takes signals, its pidfd does not
// hide the exit.
[[nodiscard]] int open_pidfd(pid_t pid) noexcept;
// Closes fd, a pidfd, when it is one (>= 0), and sets it to -1. On Linux the
// descriptor is released whatever close returns, so a failure ends nothing:
// it is said once for the program's run, as "program: cannot close a pidfd:
// reason ...", program being "server" or "client".
void close_pidfd(int &fd, const char *program) noexcept;
// Looks at count pidfds without waiting: how many have exited (POLLIN), or
// -1 with errno set. A signal that interrupts the look, as the user signals
// keep coming to a server, is no failure: it looks again.
[[nodiscard]] int poll_pidfds(pollfd *fds, std::size_t count) noexcept;
// Sends sig through pidfd with si_code SI_QUEUE and encode_mark(mark) as its
// value; 0, or -1 with errno set.
[[nodiscard]] int send_marked(int pidfd, int sig, const t_mark &mark) noexcept;

// A signal of the other end normally comes within a round trip, tens of
// microseconds. Each end first waits this long for it in sigtimedwait, which
// takes it without a signal frame, a mask to swap or a descriptor to read,
// and only then watches pidfds as well: an exit is seen at most this late.
// It is no shorter than a scheduler tick (10 ms at 100 Hz): a timeout that
// ends before the next tick has the timer hardware set again on every wait,
// which costs a round trip a tenth more on a virtual machine.
constexpr std::chrono::milliseconds quick_wait{10};
static_assert(quick_wait < resend_after);

// Takes one of the link's signals, held by the caller, waiting no later than
// until (a point of the monotonic clock): its number with info filled in, 0
// when until has come, or -1 with errno set (EINTR: another signal's
// handler ran).
[[nodiscard]] int take_link_signal(std::chrono::steady_clock::time_point until,
                                   siginfo_t &info) noexcept;

#endif
