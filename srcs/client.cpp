// client: sends a message to the server whose process id it is given, over
// the signal link, in the mode SIGWIRE_MODE names. Exit status 0 when the
// message was sent (acknowledged, when the server acknowledges), 1 when it was
// not or may not have been, 2 for arguments or a mode it refuses, or a
// target that would not take the link's signals. The link's system calls are
// in client_link.cpp.

#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstdlib>

#include "client_link.h"
#include "sigwire.h"

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// The pause's margin for waking from its sleep: where it starts, the most it
// may grow to (the sleep still does most of the waiting), and how far above
// the latest wake-up it keeps.
constexpr microseconds first_wake_up_margin{30};
constexpr microseconds most_wake_up_margin = signal_pause / 2;
constexpr microseconds wake_up_headroom{5};
constexpr int wake_up_decay = 64;

// What the pause has learnt of this machine's wake-ups.
struct s_wake_up {
    nanoseconds margin;
};
using t_wake_up = s_wake_up;

t_wake_up wake_up = {first_wake_up_margin};

int usage()
{
    lum_printf("usage: ./client [server pid] [message]\n");
    return exit_refused;
}

// The process id that text names, read by lum_atoi (blanks and a sign first,
// then digits up to the first other byte); 0 for one that may not be
// signalled alone. Ids of 0 and below stand for process groups or for every
// process, and a number that lum_atoi would wrap stands for some other one.
int server_pid_of(const char *text)
{
    if (lum_fits_int(text) == 0)
        return 0;
    int const pid = lum_atoi(text);
    return pid > 0 ? pid : 0;
}

// The link carries seven bits a character: a byte of 0x80 or above would
// arrive as another character, or as the end of the message.
bool is_seven_bit(const char *msg)
{
    for (; *msg != '\0'; msg++)
        if ((static_cast<unsigned char>(*msg) & 0x80U) != 0)
            return false;
    return true;
}

// SIGWIRE_MODE: unset or "auto" is the automatic mode; false for a value
// that names no mode.
bool mode_of_environment(ack_mode &mode)
{
    const char *value = std::getenv("SIGWIRE_MODE");
    if (value == nullptr || lum_strcmp(value, "auto") == 0)
        mode = ack_mode::automatic;
    else if (lum_strcmp(value, "plain") == 0)
        mode = ack_mode::plain;
    else if (lum_strcmp(value, "acknowledged") == 0)
        mode = ack_mode::acknowledged;
    else {
        put_diagnostic(
            {"client: SIGWIRE_MODE must be auto, plain or acknowledged, not '", value, "'"});
        return false;
    }
    return true;
}

// Each wake-up later than the margin allows, with headroom, raises it to that
// at once; each earlier one lowers it by 1/64 of the difference.
void learn_wake_up(t_wake_up &learnt, nanoseconds late) noexcept
{
    nanoseconds const wanted = std::min<nanoseconds>(late + wake_up_headroom, most_wake_up_margin);
    if (wanted > learnt.margin)
        learnt.margin = wanted;
    else
        learnt.margin -= (learnt.margin - wanted) / wake_up_decay;
}

} // namespace

// The pause sleeps until the margin before its deadline, then watches the
// clock for the rest: it ends within a microsecond or so of signal_pause for
// a few percent of a processor, once the margin covers the wake-ups. Its
// sleep is a ppoll, so that it can watch a pidfd for nothing more.
bool pause_watching(int fd) noexcept
{
    auto const deadline = std::chrono::steady_clock::now() + signal_pause;
    auto const alarm = deadline - wake_up.margin;
    pollfd watched = {fd, POLLIN, 0};
    timespec const sleep = time_until(alarm);
    int const ready = ppoll(&watched, 1, &sleep, nullptr);
    if (ready > 0 && (watched.revents & (POLLIN | POLLHUP)) != 0)
        return true;
    // Interrupted or failed, the sleep learns nothing; the clock still ends
    // the pause on time.
    if (ready == 0)
        learn_wake_up(wake_up, std::chrono::steady_clock::now() - alarm);
    while (std::chrono::steady_clock::now() < deadline)
        continue;
    return false;
}

void pause_after_signal() noexcept
{
    static_cast<void>(pause_watching(-1));
}

std::chrono::nanoseconds pause_wake_up_margin() noexcept
{
    return wake_up.margin;
}

int send_char(int server_pid, char c) noexcept
{
    for (int mask = highest_bit; mask != 0; mask >>= 1) {
        if (kill(server_pid, (c & mask) != 0 ? SIGUSR1 : SIGUSR2) != 0)
            return 0;
        pause_after_signal();
    }
    return 1;
}

int send_message(int server_pid, const char *msg) noexcept
{
    for (; *msg != '\0'; msg++)
        if (send_char(server_pid, *msg) == 0)
            return 0;
    return send_char(server_pid, '\0');
}

bool tighten_timer_slack() noexcept
{
    return prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
}

int client_main(int ac, char **av) noexcept
{
    if (ac != 3)
        return usage();
    int const server_pid = server_pid_of(av[1]);
    if (server_pid == 0) {
        put_diagnostic({"client: not a server process id: ", av[1]});
        return exit_refused;
    }
    if (!is_seven_bit(av[2])) {
        put_diagnostic({"client: the message holds a byte above 0x7f; the link carries seven "
                        "bits a character"});
        return exit_refused;
    }
    ack_mode mode = ack_mode::automatic;
    if (!mode_of_environment(mode))
        return exit_refused;
    // Without these the pauses and the replies only come later than they
    // could: never too soon.
    static_cast<void>(tighten_timer_slack());
    static_cast<void>(ask_for_short_slices());
    return send_over_link(server_pid, av[2], mode);
}
