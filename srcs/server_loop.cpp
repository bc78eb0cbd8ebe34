// server: prints its process id, then every message that reaches it over the
// signal link as one line, until a signal ends it. It exits with status 1,
// after one line on standard error, when it cannot do that: a handler that
// cannot be installed, or a line that cannot be written.
//
// The handlers count bits into the record; the receive loop spins until a
// character is complete, takes it at once, and only then appends it or prints
// the message, so that bits arriving meanwhile are counted for the next one.
// A message that stops mid-way (a sender gone, or lost bits that carried the
// count past 7) is ended after a pause no well-formed stream makes. Marked
// signals go to the acknowledged side (ack_receiver.cpp), which the loop
// serves between its steps, sleeping while a marked message arrives.

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "ack_receiver.h"
#include "sigwire.h"

namespace {

using monotonic = std::chrono::steady_clock;

// link_handler passes each plain signal to sig_handler_1 or sig_handler_2
// and queues each marked one. It stays installed after each delivery,
// interrupted system calls are restarted, and while it runs both user
// signals wait, so that it never breaks into its own update of the record.
void install_handler(int sig_num, const char *what)
{
    struct sigaction action {};
    action.sa_sigaction = link_handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    action.sa_mask = link_signals();
    if (sigaction(sig_num, &action, nullptr) != 0)
        fail_server(what);
}

// A reader that has gone away makes a write fail with EPIPE, which the
// server reports, instead of ending it with SIGPIPE and losing the message.
void ignore_broken_pipes()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPIPE, &action, nullptr) != 0)
        fail_server("cannot ignore SIGPIPE");
}

// What ended the busy wait.
enum class waited { character, silence, acknowledged };

// Spins until count_bits is exactly 7, reading it afresh on every turn; ends
// early when a message in progress has seen the count stand still for
// resync_pause, or when the acknowledged side has work.
waited wait_for_character()
{
    std::uint32_t seen = message.count_bits;
    auto since = monotonic::now();
    for (;;) {
        std::uint32_t const count = message.count_bits;
        if (count == bits_per_character)
            return waited::character;
        if (acknowledged_work_waiting())
            return waited::acknowledged;
        if (count != seen) {
            seen = count;
            since = monotonic::now();
        } else if (message_in_progress(count) && monotonic::now() - since >= resync_pause) {
            return waited::silence;
        }
    }
}

// Whether the server sleeps while nothing is in progress (SIGWIRE_IDLE=sleep)
// rather than spin (unset, or "spin").
bool idle_sleeps = false;

void read_idle_setting()
{
    const char *idle = std::getenv("SIGWIRE_IDLE");
    if (idle == nullptr || lum_strcmp(idle, "spin") == 0)
        return;
    if (lum_strcmp(idle, "sleep") != 0) {
        put_diagnostic({"server: SIGWIRE_IDLE must be spin or sleep, not '", idle, "'"});
        std::exit(exit_failed);
    }
    idle_sleeps = true;
}

// Drops the partial character and ends the message received so far, which
// is printed unless nothing of it came.
void resynchronise()
{
    static_cast<void>(take_character());
    if (message.text == nullptr || message.text[0] != '\0')
        end_message();
}

// Sleeps while a session runs, or while nothing is in progress when the
// server is to sleep idle; the look at the record and the sleep are one step,
// with the signals held. False when the plain busy wait is due instead.
bool slept()
{
    if (!in_session() && !idle_sleeps)
        return false;
    hold_link_signals();
    if (!in_session() && message_in_progress(message.count_bits))
        return false;
    sleep_for_signals();
    return true;
}

// One plain step: a character taken and appended, a message printed, or a
// stalled one ended.
void receive_plain()
{
    release_link_signals();
    switch (wait_for_character()) {
    case waited::acknowledged:
        return;
    case waited::silence:
        resynchronise();
        return;
    case waited::character:
        break;
    }
    char const c = take_character();
    if (c == '\0')
        end_message();
    else
        append_character(c);
}

} // namespace

// The record is ready before the pid goes out, so that the first bit of a
// sender that starts on seeing the pid is counted, not reset.
void start_server() noexcept
{
    ignore_broken_pipes();
    read_idle_setting();
    // Only a hint: without it the server still works, it wakes later.
    static_cast<void>(ask_for_short_slices());
    start_acknowledged_mode();
    install_handler(SIGUSR1, "cannot install the handler for SIGUSR1");
    install_handler(SIGUSR2, "cannot install the handler for SIGUSR2");
    init_message();
    if (lum_putnbrendl(getpid()) == 0)
        fail_server("cannot write its process id");
}

[[noreturn]] void receive_messages() noexcept
{
    for (;;) {
        serve_acknowledged();
        if (!slept())
            receive_plain();
    }
}
