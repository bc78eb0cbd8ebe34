// client: sends a message to the server whose process id it is given, over
// the signal link, in the mode SIGWIRE_MODE names: the one on its command
// line, or, given the id alone, each line of a standard input that is a
// pipe, a socket or a file (lines.cpp). Exit status 0 when every message was
// sent (acknowledged, when the server acknowledges), 1 at one that was not
// or may not have been, 2 for arguments, a line or a mode it refuses, a
// target that would not take the link's signals, or eight-bit text for a
// receiver that takes seven bits a character. The link's system calls are in
// ack_sender.cpp (the modes that listen) and plain_sender.cpp.

#include <cstdlib>

#include "ack_sender.h"
#include "client.h"
#include "diagnostics.h"
#include "lines.h"
#include "scheduling.h"
#include "sigwire.h"

namespace {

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

// SIGWIRE_MODE: unset or "auto" is the automatic mode; false for a value
// that names no mode.
bool mode_of_environment(client_mode &mode)
{
    const char *value = std::getenv("SIGWIRE_MODE");
    if (value == nullptr || lum_strcmp(value, "auto") == 0)
        mode = client_mode::automatic;
    else if (lum_strcmp(value, "plain") == 0)
        mode = client_mode::plain;
    else if (lum_strcmp(value, "acknowledged") == 0)
        mode = client_mode::acknowledged;
    else {
        put_diagnostic(
            {"client: SIGWIRE_MODE must be auto, plain or acknowledged, not '", value, "'"});
        return false;
    }
    return true;
}

} // namespace

int client_main(int ac, char **av) noexcept
{
    // Asked first: no descriptor may be opened before standard input is seen.
    bool const lines = ac == 2 && input_gives_lines();
    if (ac != 3 && !lines)
        return usage();
    int const server_pid = server_pid_of(av[1]);
    if (server_pid == 0) {
        put_diagnostic({"client: not a server process id: ", av[1]});
        return exit_refused;
    }
    client_mode mode = client_mode::automatic;
    if (!mode_of_environment(mode))
        return exit_refused;
    // Without these the pauses and the replies only come later than they
    // could: never too soon.
    static_cast<void>(tighten_timer_slack());
    static_cast<void>(ask_for_short_slices());
    return lines ? send_lines(server_pid, mode) : send_over_link(server_pid, av[2], mode);
}
