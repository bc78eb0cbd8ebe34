// server: prints its process id, then every message that reaches it over the
// signal link as one line, until a signal ends it.
//
// The handlers count bits into the record; the receive loop spins until a
// character is complete, takes it at once, and only then appends it or prints
// the message, so that bits arriving meanwhile are counted for the next one.
// A message that stops mid-way (a sender gone, or lost bits that carried the
// count past 7) is ended after a pause no well-formed stream makes.

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "sigwire.h"

t_message message;

namespace {

using monotonic = std::chrono::steady_clock;

// Handlers stay installed after each delivery, interrupted system calls are
// restarted, and while either handler runs both user signals wait, so that
// neither breaks into the other's update of the record.
void install_handler(int sig_num, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR1);
    sigaddset(&action.sa_mask, SIGUSR2);
    sigaction(sig_num, &action, nullptr);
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
    lum_printf("%s\n", message.text);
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
// count_bits first: a bit the handlers add between the two stores lands in
// the next character, counted, though as a 0.
char take_character() noexcept
{
    char const c = message.character;
    message.count_bits = 0;
    message.character = 0;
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

int main()
{
    install_handler(SIGUSR1, sig_handler_1);
    install_handler(SIGUSR2, sig_handler_2);
    lum_putnbrendl(getpid());
    init_message();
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
