#ifndef PLAIN_RECEIVER_H
#define PLAIN_RECEIVER_H

#include <signal.h> // NOLINT(modernize-deprecated-headers): sigset_t

#include <cstdint>

#include "wire.h"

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
// mask_signal_set holds the signals of set back (SIG_BLOCK) or lets them in
// (SIG_UNBLOCK), and mask_link_signals both user signals; fail_server
// writes "server: what: reason" and exits with exit_failed.
void end_message() noexcept;
void drop_text() noexcept;
void resynchronise() noexcept;
[[nodiscard]] bool message_in_progress(std::uint32_t count) noexcept;
void mask_signal_set(int how, const sigset_t &set) noexcept;
void mask_link_signals(int how) noexcept;
[[noreturn]] void fail_server(const char *what) noexcept;

#endif
