// client: sends a message to the server whose process id it is given, over
// the signal link. Exit status 0 when the message was sent, 1 when a signal
// could not be sent, 2 for arguments it refuses.

#include <sys/prctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sigwire.h"

namespace {

constexpr std::chrono::microseconds wake_up_margin{30};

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

void report_not_sent(int server_pid, int error)
{
    char *pid = lum_itoa(server_pid);
    put_diagnostic(
        {"client: cannot signal process ", pid != nullptr ? pid : "", ": ", std::strerror(error)});
    std::free(pid);
}

} // namespace

// Waking from a sleep takes 12 to 30 microseconds on these machines: the
// pause sleeps until that long before its deadline and watches the clock
// for the rest, which ends it within a microsecond of signal_pause for a
// few percent of a processor.
void pause_after_signal() noexcept
{
    auto const deadline = std::chrono::steady_clock::now() + signal_pause;
    std::this_thread::sleep_until(deadline - wake_up_margin);
    while (std::chrono::steady_clock::now() < deadline)
        continue;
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
    // Without it the pauses only end later than they must: never too soon.
    static_cast<void>(tighten_timer_slack());
    if (send_message(server_pid, av[2]) == 0) {
        int const error = errno;
        report_not_sent(server_pid, error);
        return exit_failed;
    }
    return exit_sent;
}
