#ifndef SIGWIRE_H
#define SIGWIRE_H

// The signal link. A text travels as one signal per bit: SIGUSR1 for a 1,
// SIGUSR2 for a 0, seven bits a character with the bit of value 64 first,
// and a pause after every signal, the only pacing there is. A character of
// value 0 ends the message. Nothing is acknowledged and nothing names the
// sender, so one sender at a time is assumed.

// POSIX's kill and sigaction are declared by signal.h, not by csignal.
#include <signal.h> // NOLINT(modernize-deprecated-headers)
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <initializer_list>

#include "liblum.h"
#include "lum_printf.h"
#include "marks.h"

constexpr std::uint32_t bits_per_character = 7;
constexpr char highest_bit = 1 << (bits_per_character - 1);
constexpr std::chrono::microseconds signal_pause{300};

// The least time a message of bytes characters takes: seven pauses for each
// of its characters and seven for the terminator.
constexpr std::chrono::microseconds least_send_time(std::size_t bytes)
{
    return signal_pause * static_cast<long>(bits_per_character * (bytes + 1));
}

// A receiver whose count stands still this long in the middle of a message
// starts afresh: a well-formed stream never pauses so long.
constexpr std::chrono::milliseconds resync_pause{200};

// The receiver record. The handlers assemble a character in count_bits and
// character, and the receive loop takes it once count_bits is exactly 7; these
// two fields are all that the handlers and the main flow share. text, the
// message received so far, belongs to the main flow alone.
struct s_message {
    std::atomic<std::uint32_t> count_bits;
    std::atomic<char> character;
    char *text;
};
using t_message = s_message;

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<char>::is_always_lock_free);

// The server's one receiver record, zero until init_message runs.
extern t_message message;

// The link's two signals as one set, for masks and waits. (sigemptyset and
// sigaddset cannot fail for these numbers.)
[[nodiscard]] inline sigset_t link_signals() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

// The sending side: send_char sends the low seven bits of c, send_message
// every byte of msg and then the terminator. Both return 1, or 0 at the
// first signal that could not be sent (errno says why), sending nothing more.
[[nodiscard]] int send_char(int server_pid, char c) noexcept;
[[nodiscard]] int send_message(int server_pid, const char *msg) noexcept;
// The pause after every signal: returns once signal_pause has passed since
// it was called, never sooner.
void pause_after_signal() noexcept;
// The margin the pause leaves for waking from its sleep, as the pauses so far
// in this process have taught it.
[[nodiscard]] std::chrono::nanoseconds pause_wake_up_margin() noexcept;

// Sleeps end up to the timer slack late, 50 microseconds by default; at one
// nanosecond they end as soon as the machine can wake the process, which the
// pause relies on. False when the kernel refused.
[[nodiscard]] bool tighten_timer_slack() noexcept;

// The slice both programs ask the scheduler for (Linux 6.12 or later; an
// older kernel refuses it, and the programs go on with the default).
constexpr std::chrono::microseconds scheduler_slice{100};
[[nodiscard]] bool ask_for_short_slices() noexcept;

// The receiving side: the handlers for SIGUSR1 (a 1 bit) and SIGUSR2 (a 0
// bit), and the steps of the receive loop.
void init_message() noexcept;
void sig_handler_1(int sig_num) noexcept;
void sig_handler_2(int sig_num) noexcept;
[[nodiscard]] char take_character() noexcept;
void append_character(char c) noexcept;

// The receive loop's steps that the acknowledged side shares. end_message
// prints the text as a line and starts an empty one; drop_text releases it
// unprinted and starts an empty one; resynchronise ends a plain message gone
// silent, dropping its partial character and printing what it has, if
// anything; message_in_progress says whether anything of a message has come,
// count bits of a character (count_bits just read) or text;
// mask_link_signals holds both user signals back (SIG_BLOCK) or lets them in
// (SIG_UNBLOCK); fail_server writes "server: what: reason" and exits with
// exit_failed.
void end_message() noexcept;
void drop_text() noexcept;
void resynchronise() noexcept;
[[nodiscard]] bool message_in_progress(std::uint32_t count) noexcept;
void mask_link_signals(int how) noexcept;
[[noreturn]] void fail_server(const char *what) noexcept;

// The programs. start_server ignores SIGPIPE and SIGXFSZ, shows the server's
// mark (dispositions.h) when it answers marks, installs the handlers, makes
// the record ready and writes the pid line; receive_messages is the receive
// loop. Either ends the process with exit_failed, after one line on standard
// error, when it cannot do its part. client_main is the client's main.
void start_server() noexcept;
[[noreturn]] void receive_messages() noexcept;
[[nodiscard]] int client_main(int ac, char **av) noexcept;

// The client's exit statuses: sent, not sent (a signal could not be sent),
// refused (its arguments, or a target that would not take the link's
// signals). The server exits with exit_failed alone.
constexpr int exit_sent = 0;
constexpr int exit_failed = 1;
constexpr int exit_refused = 2;

// Writes the pieces and a newline on standard error: a program's diagnostic
// line, which starts with the program's name ("server: ...").
void put_diagnostic(std::initializer_list<const char *> pieces) noexcept;

// ---- The acknowledged mode ----
//
// Our client marks every bit it sends (SI_QUEUE, with a value) and our server
// answers each marked bit: ack(j), "I hold bits 0 to j of this attempt", or
// busy(k), "not yours now". Any other signal is plain and handled as above.
// The rules of both ends are in ack_rules.h.

// The mark's layouts are in marks.h. The longest message an argument can
// hold on Linux (MAX_ARG_STRLEN less its NUL): its bits and the terminator's
// must all have a number, at eight bits a character too.
constexpr std::size_t longest_message = 131071;
static_assert(8 * (longest_message + 1) <= mark_number_mask + 1);

// The client's probe: bit 0 sent once, and this long to hear from an
// acknowledging server before the message goes plain. Also how long a plain
// message's sender listens for a late reply after its last signal.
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
// Sends sig through pidfd with si_code SI_QUEUE and encode_mark(mark) as its
// value; 0, or -1 with errno set.
[[nodiscard]] int send_marked(int pidfd, int sig, const t_mark &mark) noexcept;

#endif
