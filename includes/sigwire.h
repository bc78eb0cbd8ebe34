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

// The sending side: send_char sends the low seven bits of c, send_message
// every byte of msg and then the terminator. Both return 1, or 0 at the
// first signal that could not be sent (errno says why), sending nothing more.
[[nodiscard]] int send_char(int server_pid, char c) noexcept;
[[nodiscard]] int send_message(int server_pid, const char *msg) noexcept;
// The pause after every signal: returns once signal_pause has passed since
// it was called, never sooner.
void pause_after_signal() noexcept;

// The receiving side: the handlers for SIGUSR1 (a 1 bit) and SIGUSR2 (a 0
// bit), and the steps of the receive loop.
void init_message() noexcept;
void sig_handler_1(int sig_num) noexcept;
void sig_handler_2(int sig_num) noexcept;
[[nodiscard]] char take_character() noexcept;
void append_character(char c) noexcept;

#endif
