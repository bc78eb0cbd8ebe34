// server: prints its process id, then every message that reaches it over the
// signal link as one line, until a signal ends it. It exits with status 1,
// after one line on standard error, when it cannot do that: a handler that
// cannot be installed, or a line that cannot be written.
//
// The handlers count bits into the record; the receive loop spins until a
// character is complete, takes it at once, and only then appends it or prints
// the message, so that bits arriving meanwhile are counted for the next one.
// A message that stops mid-way (a sender gone, or lost bits that carried the
// count past 7) is ended after a pause no well-formed stream makes.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sigwire.h"

t_message message;

namespace {

using monotonic = std::chrono::steady_clock;

// Says what could not be done, and why, and ends the server.
[[noreturn]] void fail(const char *what)
{
    put_diagnostic({"server: ", what, ": ", std::strerror(errno)});
    std::exit(exit_failed);
}

// Handlers stay installed after each delivery, interrupted system calls are
// restarted, and while either handler runs both user signals wait, so that
// neither breaks into the other's update of the record.
void install_handler(int sig_num, void (*handler)(int), const char *what)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    action.sa_mask = link_signals();
    if (sigaction(sig_num, &action, nullptr) != 0)
        fail(what);
}

// A reader that has gone away makes a write fail with EPIPE, which the
// server reports, instead of ending it with SIGPIPE and losing the message.
void ignore_broken_pipes()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPIPE, &action, nullptr) != 0)
        fail("cannot ignore SIGPIPE");
}

// Whether anything of a message has come: bits of a character, or text.
bool in_progress(std::uint32_t count)
{
    return count != 0 || (message.text != nullptr && message.text[0] != '\0');
}

// Spins until count_bits is exactly 7, reading it afresh on every turn, and
// returns true; returns false when a message in progress has seen the count
// stand still for resync_pause.
bool wait_for_character()
{
    std::uint32_t seen = message.count_bits;
    auto since = monotonic::now();
    for (;;) {
        std::uint32_t const count = message.count_bits;
        if (count == bits_per_character)
            return true;
        if (count != seen) {
            seen = count;
            since = monotonic::now();
        } else if (in_progress(count) && monotonic::now() - since >= resync_pause) {
            return false;
        }
    }
}

// Prints the message as one line and starts a new, empty one. A text lost to
// a failed allocation is null, and prints as "(null)".
void end_message()
{
    if (lum_printf("%s\n", message.text) < 0)
        fail("cannot write a message");
    std::free(message.text);
    message.text = lum_strdup("");
}

// Drops the partial character and ends the message received so far, which
// is printed unless nothing of it came.
void resynchronise()
{
    static_cast<void>(take_character());
    if (message.text == nullptr || message.text[0] != '\0')
        end_message();
}

// Holds both user signals back (SIG_BLOCK) or lets them in again
// (SIG_UNBLOCK).
void mask_link_signals(int how)
{
    sigset_t const link = link_signals();
    if (sigprocmask(how, &link, nullptr) != 0)
        fail("cannot mask the link's signals");
}

} // namespace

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
        message.character ^= static_cast<char>(highest_bit >> count);
    ++message.count_bits;
}

void sig_handler_2([[maybe_unused]] int sig_num) noexcept
{
    ++message.count_bits;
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

// The record is ready before the pid goes out, so that the first bit of a
// sender that starts on seeing the pid is counted, not reset.
void start_server() noexcept
{
    ignore_broken_pipes();
    install_handler(SIGUSR1, sig_handler_1, "cannot install the handler for SIGUSR1");
    install_handler(SIGUSR2, sig_handler_2, "cannot install the handler for SIGUSR2");
    init_message();
    if (lum_putnbrendl(getpid()) == 0)
        fail("cannot write its process id");
}

[[noreturn]] void receive_messages() noexcept
{
    for (;;) {
        if (!wait_for_character()) {
            resynchronise();
            continue;
        }
        char const c = take_character();
        if (c == '\0')
            end_message();
        else
            append_character(c);
    }
}
