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
static_assert(bits_per_wide_character * (longest_message + 1) <= mark_number_mask + 1);

// The client's probe: bit 0 sent once, and this long to hear from an
// acknowledging server before the message goes plain.
constexpr std::chrono::milliseconds probe_window{50};

// A message holding a byte of 0x80 or above travels eight bits a character,
// in a session of the second layout, and only once the server has answered
// the client's question (marks.h) with eight_bits. The question goes on
// SIGURG, which a process ignores unless it asks for it, so that a plain
// receiver gets no user signal; and as a second SIGURG pending is
// discarded, a crowd's questions merge: each client asks again every
// question_repeat until answered. A receiver that shows our server's mark is
// asked until give_up_after; any other through probe_window.
constexpr std::chrono::milliseconds question_repeat{10};
constexpr int question_signal = SIGURG;
static_assert(question_repeat < probe_window);

// A bit without a reply is sent again once the resend timeout has passed.
// The client sets it from the round trips it measures, as TCP sets its own
// (RFC 6298): resend_after before any, never below resend_floor nor above
// resend_cap, and twice as long after each timeout up to that. A live
// client so stays well clear of the server's resync_pause, and never looks
// silent. A round trip takes some 20 us, but an end woken on a processor
// that others keep busy waits for the scheduler's next tick (4 ms at 250
// Hz): the floor stays above that, so that such a wake-up is not taken for
// a lost bit.
constexpr std::chrono::milliseconds resend_after{20};
constexpr std::chrono::milliseconds resend_floor{5};
constexpr std::chrono::milliseconds resend_cap{80};
static_assert(resend_floor <= resend_after && resend_after <= resend_cap);
static_assert(resend_cap * 2 <= resync_pause && probe_window < resync_pause);

// After a busy the client waits a random time in this range, then starts the
// message again under a new attempt number.
constexpr std::chrono::microseconds busy_backoff_least{1000};
constexpr std::chrono::microseconds busy_backoff_most{5000};

// With no reply of its attempt for this long the client gives up. The server
// keeps a finished message's memory this long after its last reply, so that
// a client still repeating its final bit is always answered.
constexpr std::chrono::seconds give_up_after{5};

// The waiting line: second-layout senders that find the server taken wait
// here, first heard first served, each told its place. A waiter is told it
// is alive every alive_every (it hears something between once and twice
// that often); the head is called, and the call repeated every call_repeat
// until its bit 0 comes, for resync_pause at most: then it loses its turn.
// A waiter that hears nothing for line_quiet sends its bit 0 again: the
// server answers with its place, or, when its call and the ack of its
// session were lost (a stale reply pending on SIGUSR1 hides both), with that
// ack, or opens a session for it anew.
constexpr std::size_t line_capacity = 4096;
constexpr std::chrono::milliseconds call_repeat{10};
constexpr std::chrono::milliseconds alive_every{500};
constexpr std::chrono::milliseconds line_quiet{1500};
static_assert(line_capacity <= mark_number_mask && call_repeat * 2 < resync_pause);
static_assert(alive_every * 2 < line_quiet && line_quiet < give_up_after);

// How many senders' finished messages the server remembers at once. Each
// client has one message and its entry goes when it exits, so the whole line
// at once needs a place each; the rest is room for exits not yet seen.
// Expired entries go in sweeps, at most one every memory_sweep_every: an
// entry lives give_up_after, and at most a sweep more.
constexpr std::size_t finished_memory = line_capacity + 64;
constexpr std::chrono::milliseconds memory_sweep_every = resync_pause / 2;

// The descriptors the server keeps for its own use, out of its limit: the
// standard three, the epoll set of the senders' pidfds, a fresh reply's
// pidfd, and the two a check of a sender reads /proc with. The rest is the
// room for the pidfds of the line, the memory and the session.
constexpr std::size_t descriptor_reserve = 7;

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

// Takes one of the signals of set, held by the caller, waiting no later than
// until (a point of the monotonic clock): its number with info filled in, 0
// when until has come, or -1 with errno set (EINTR: another signal's
// handler ran).
[[nodiscard]] int take_link_signal(const sigset_t &set, std::chrono::steady_clock::time_point until,
                                   siginfo_t &info) noexcept;

#endif
