// server: prints its process id, then every message that reaches it over the
// signal link as one line, until a signal ends it. It exits with status 1,
// after one line on standard error, when it cannot do that: a handler that
// cannot be installed, a signal mask or a wait that fails, or a line that
// cannot be written; and with status 2,
// after one line, when SIGWIRE_IDLE names no idle mode.
//
// The handlers count bits into the record; the receive loop spins until a
// character is complete, takes it at once, and only then appends it or prints
// the message, so that bits arriving meanwhile are counted for the next one.
// A message that stops mid-way (a sender gone, or lost bits that carried the
// count past 7) is ended after a pause no well-formed stream makes, which the
// acknowledged side's rules keep. Marked signals go to the acknowledged side
// (ack_receiver.cpp), which the loop serves between its steps, sleeping
// while a marked message arrives.

#include <cstdint>
#include <cstdlib>

#include "ack_receiver.h"
#include "diagnostics.h"
#include "dispositions.h"
#include "plain_receiver.h"
#include "scheduling.h"
#include "server_loop.h"
#include "sigwire.h"
#include "wire.h"

namespace {

// link_handler passes each plain signal to sig_handler_1 or sig_handler_2
// and queues each marked one and each question. It stays installed after
// each delivery, interrupted system calls are restarted, and while it runs
// every signal it takes waits, so that it never breaks into its own update
// of the record or the queue.
void install_handler(int sig_num, const char *what)
{
    struct sigaction action {};
    action.sa_sigaction = link_handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    action.sa_mask = served_signals();
    if (sigaction(sig_num, &action, nullptr) != 0)
        fail_server(what);
}

void ignore_signal(int sig_num, const char *what)
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(sig_num, &action, nullptr) != 0)
        fail_server(what);
}

// A write that cannot be done fails instead of ending the server unsaid: a
// reader that has gone away (SIGPIPE) gives EPIPE, a file at its size limit
// (SIGXFSZ) EFBIG, and the server reports either in one line.
void ignore_write_signals()
{
    ignore_signal(SIGPIPE, "cannot ignore SIGPIPE");
    ignore_signal(SIGXFSZ, "cannot ignore SIGXFSZ");
}

// The server's mark (dispositions.h), for a client to read in /proc before it
// sends: server_mark_caught caught, by the handler that takes the clients'
// questions, and server_mark_ignored ignored. Both signals are ignored by
// default, so a process that sends them by chance changes nothing.
static_assert(server_mark_caught == question_signal);
void show_server_mark()
{
    install_handler(server_mark_caught, "cannot catch SIGURG");
    ignore_signal(server_mark_ignored, "cannot ignore SIGWINCH");
}

// Spins until count_bits is exactly 7, reading it afresh on every turn;
// false as soon as the acknowledged side has work, which includes ending a
// plain message gone silent.
bool wait_for_character()
{
    for (;;) {
        if (message.count_bits == bits_per_character)
            return true;
        if (acknowledged_work_waiting())
            return false;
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
        std::exit(exit_refused);
    }
    idle_sleeps = true;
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

// One plain step: a character taken and appended, or a message printed. A
// stalled one is ended by the acknowledged side, whose rules keep the
// silence.
void receive_plain()
{
    release_link_signals();
    if (!wait_for_character())
        return;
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
    ignore_write_signals();
    read_idle_setting();
    // Only a hint: without it the server still works, it wakes later.
    static_cast<void>(ask_for_short_slices());
    if (start_acknowledged_mode())
        show_server_mark();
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
