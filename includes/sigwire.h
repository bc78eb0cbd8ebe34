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

#include "liblum.h"
#include "lum_printf.h"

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

// Where bit k of a message goes, counting from 0 over its characters and
// then the terminator's: into character character_of_bit(k), as the bit of
// value bit_mask(k), the bit of value 64 first. Every end and the tests read
// the order here.
[[nodiscard]] constexpr std::size_t character_of_bit(std::uint32_t k) noexcept
{
    return k / bits_per_character;
}
[[nodiscard]] constexpr char bit_mask(std::uint32_t k) noexcept
{
    return static_cast<char>(highest_bit >> (k % bits_per_character));
}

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
// The receiving side: the handlers for SIGUSR1 (a 1 bit) and SIGUSR2 (a 0
// bit), and the steps of the receive loop.
void init_message() noexcept;
void sig_handler_1(int sig_num) noexcept;
void sig_handler_2(int sig_num) noexcept;
[[nodiscard]] char take_character() noexcept;
void append_character(char c) noexcept;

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

#endif
