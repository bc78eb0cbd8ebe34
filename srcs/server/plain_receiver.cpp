// The server's receiving side of the link: the record, the two handlers that
// fill it from plain signals, and the steps that take its characters and
// print its messages. The start-up and the receive loop are in
// server_loop.cpp.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diagnostics.h"
#include "plain_receiver.h"
#include "sigwire.h"
#include "wire.h"

t_message message;

// Says what could not be done, and why, and ends the server.
void fail_server(const char *what) noexcept
{
    put_diagnostic({"server: ", what, ": ", std::strerror(errno)});
    std::exit(exit_failed);
}

void drop_text() noexcept
{
    std::free(message.text);
    message.text = lum_strdup("");
}

// Prints the message as one line and starts a new, empty one. A text lost to
// a failed allocation is null, and prints as "(null)".
void end_message() noexcept
{
    if (lum_printf("%s\n", message.text) < 0)
        fail_server("cannot write a message");
    drop_text();
}

// Drops the partial character and ends the message received so far, which
// is printed unless nothing of it came.
void resynchronise() noexcept
{
    static_cast<void>(take_character());
    if (message.text == nullptr || message.text[0] != '\0')
        end_message();
}

bool message_in_progress(std::uint32_t count) noexcept
{
    return count != 0 || (message.text != nullptr && message.text[0] != '\0');
}

void init_message() noexcept
{
    message.count_bits = 0;
    message.character = 0;
    message.text = lum_strdup("");
}

void sig_handler_1([[maybe_unused]] int sig_num) noexcept
{
    std::uint32_t const count = message.count_bits;
    // Past the seventh bit there is no place left for a 1: only the count
    // moves on.
    if (count < bits_per_character)
        message.character ^= static_cast<char>(bit_mask(count));
    ++message.count_bits;
}

void sig_handler_2([[maybe_unused]] int sig_num) noexcept
{
    ++message.count_bits;
}

void mask_signal_set(int how, const sigset_t &set) noexcept
{
    if (sigprocmask(how, &set, nullptr) != 0)
        fail_server("cannot mask the link's signals");
}

void mask_link_signals(int how) noexcept
{
    mask_signal_set(how, link_signals());
}

// Takes the completed character and clears the record for the next one,
// count_bits first. The user signals wait meanwhile: a bit that came between
// the read and the two stores would be lost, or counted as a 0.
char take_character() noexcept
{
    mask_link_signals(SIG_BLOCK);
    char const c = message.character;
    message.count_bits = 0;
    message.character = 0;
    mask_link_signals(SIG_UNBLOCK);
    return c;
}

// Appends c to the message. When a text cannot be had the message is lost:
// both texts are released and text stays null until the message ends.
void append_character(char c) noexcept
{
    char *single = lum_strnew(1);
    if (single != nullptr)
        single[0] = c;
    char *joined = lum_strjoinfree(message.text, single);
    if (joined == nullptr) {
        std::free(message.text);
        std::free(single);
    }
    message.text = joined;
}
