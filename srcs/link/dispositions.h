#ifndef DISPOSITIONS_H
#define DISPOSITIONS_H

// What a process does with signals, as its /proc status shows: which it
// catches, which it ignores, and which every one of its threads blocks. Both
// ends read it before they signal a process: the client, that its target
// takes both user signals (a process left with their default action would be
// ended by the first bit) and whether it shows our server's mark; the server,
// that a sender blocks both, as our client does, so that a reply never ends
// or disturbs a process that did not ask for one.

#include <signal.h> // NOLINT(modernize-deprecated-headers)

#include <cstdint>

// Each mask holds signal n in bit n - 1, as /proc prints them.
struct s_dispositions {
    std::uint64_t caught;             // SigCgt
    std::uint64_t ignored;            // SigIgn
    std::uint64_t blocked_everywhere; // SigBlk of every thread, ANDed
};
using t_dispositions = s_dispositions;

[[nodiscard]] constexpr std::uint64_t signal_bit(int sig) noexcept
{
    return std::uint64_t{1} << (sig - 1);
}

// Our server's mark: two signals whose default action is to be ignored, so
// that no process is changed by showing them, in a pattern a program shows
// only on purpose. SIGURG caught, and SIGWINCH ignored, say "I answer marks
// of the second layout"; eight bits a character only on asking (ack_link.h).
// (Under qemu-user every signal whose default action is fatal shows as
// caught in every process; these two reflect the program alone.)
constexpr int server_mark_caught = SIGURG;
constexpr int server_mark_ignored = SIGWINCH;

[[nodiscard]] constexpr bool shows_server_mark(const t_dispositions &d) noexcept
{
    return (d.caught & signal_bit(server_mark_caught)) != 0 &&
           (d.ignored & signal_bit(server_mark_ignored)) != 0;
}

// Whether sig reaches a handler or waits in every thread for sigwaitinfo or
// a signalfd, rather than ending the process or vanishing. (A thread asleep
// in sigwaitinfo counts as blocking both user signals: see
// read_dispositions.)
[[nodiscard]] constexpr bool takes_signal(const t_dispositions &d, int sig) noexcept
{
    std::uint64_t const bit = signal_bit(sig);
    return (d.ignored & bit) == 0 && ((d.caught & bit) != 0 || (d.blocked_everywhere & bit) != 0);
}

// A receiver of the link: it takes both user signals.
[[nodiscard]] constexpr bool takes_link_signals(const t_dispositions &d) noexcept
{
    return takes_signal(d, SIGUSR1) && takes_signal(d, SIGUSR2);
}

// A sender the server may answer: it blocks both user signals in every
// thread, as our client does to read the replies from a signalfd.
[[nodiscard]] constexpr bool blocks_link_signals(const t_dispositions &d) noexcept
{
    std::uint64_t const both = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
    return (d.blocked_everywhere & both) == both;
}

// A sender the server answers: it blocks both user signals, and is not one of
// our servers, which hold them blocked for moments of their own (taking a
// character, or before a sleep): a forged bit claiming another server must
// never make two servers answer each other.
[[nodiscard]] constexpr bool is_answerable_sender(const t_dispositions &d) noexcept
{
    return blocks_link_signals(d) && !shows_server_mark(d);
}

// Reads the masks of one status text (/proc/PID/status, or a thread's) into
// caught, ignored and blocked, and its thread count; false when a line is
// missing or malformed: a mask is one to sixteen hex digits and a count a
// decimal, each ending its line, so that a text cut short is never read as
// another process's masks. Pure.
[[nodiscard]] bool parse_status(const char *text, t_dispositions &d, long &threads) noexcept;

// Reads the dispositions of the process pidfd names. Its pid is taken from
// the pidfd's fdinfo, as /proc sees it, and the pidfd is checked still live
// after the read, so the masks are that process's even if its pid is reused
// at once, or /proc belongs to another PID namespace. A thread asleep in
// sigwaitinfo or sigtimedwait shows the signals it waits for unblocked until
// it wakes (the kernel sets its mask aside meanwhile), and /proc does not say
// which they are: a thread whose wchan is do_sigtimedwait is taken to block
// both user signals. 0, or an errno: ESRCH, it has exited; EPERM, it may not
// be signalled by this process; ENOENT, /proc is not mounted or does not
// show it; EACCES, /proc hides it; EMFILE or ENFILE, no descriptor to read
// with; others as open and read say.
[[nodiscard]] int read_dispositions(int pidfd, t_dispositions &d) noexcept;

// This process's user's signals queued now, and the most it may have queued
// (RLIMIT_SIGPENDING), from the SigQ line of a status text; false when it is
// missing or malformed. Pure.
[[nodiscard]] bool parse_queued_signals(const char *text, long &queued, long &limit) noexcept;

// The same, read from /proc/self/status: 0, or an errno.
[[nodiscard]] int read_queued_signals(long &queued, long &limit) noexcept;

#endif
