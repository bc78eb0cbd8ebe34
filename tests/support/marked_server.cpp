// A receiver for the client's tests that shows our server's mark (SIGURG
// caught by a handler that does nothing, SIGWINCH ignored) and answers marks
// of the second layout as its one argument says:
//   ack     acknowledges each bit in order and prints the line at its end
//   busy    answers every bit busy
//   refuse  acknowledges the bits of the first character, then refuses
//   silent  answers nothing, and prints the number of every bit it takes
// It prints its pid first, and "unexpected <si_code> <si_value>" for any
// signal that is not a second-layout bit of seven bits a character, so that
// a client speaking anything else shows. It runs until it is terminated.
//
// Both user signals stay blocked and are read from a signalfd: a process
// asleep in sigwaitinfo shows the signals it waits for as unblocked in its
// /proc status, and a client would take it for one they end.

#include <signal.h> // NOLINT(modernize-deprecated-headers)
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ack_link.h"
#include "dispositions.h"
#include "sigwire.h"
#include "wire.h"

namespace {

enum class script : std::uint8_t { ack, busy, refuse, silent };

struct s_receiving {
    pid_t sender = 0;
    int pidfd = -1;
    std::uint32_t attempt = 0;
    std::uint32_t next = 0; // the number of the next bit in order
    std::string text;
    char character = 0;
};
using t_receiving = s_receiving;

void do_nothing(int /*sig*/)
{
}

bool show_mark()
{
    struct sigaction caught {};
    caught.sa_handler = do_nothing;
    caught.sa_flags = SA_RESTART;
    sigemptyset(&caught.sa_mask);
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    sigset_t const link = link_signals();
    return sigaction(server_mark_caught, &caught, nullptr) == 0 &&
           sigaction(server_mark_ignored, &ignored, nullptr) == 0 &&
           sigprocmask(SIG_BLOCK, &link, nullptr) == 0;
}

bool print(const std::string &line)
{
    return std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

bool reply(t_receiving &from, mark_kind kind, std::uint32_t number)
{
    return send_marked(from.pidfd, reply_signal(kind),
                       {mark_layout::second, kind, bits_per_character, from.attempt, number}) == 0;
}

// Takes bit `number` of value bit in order; true once a character is whole.
bool take_bit(t_receiving &from, std::uint32_t number, int bit)
{
    if (number == 0) {
        from.text.clear();
        from.character = 0;
    }
    from.character = static_cast<char>(from.character << 1 | bit);
    from.next = number + 1;
    return from.next % bits_per_character == 0;
}

// The answer to one bit under the script; false when a reply failed.
bool answer(script plan, t_receiving &from, const t_mark &mark, int bit)
{
    if (plan == script::silent)
        return print(std::to_string(mark.number) + "\n");
    if (plan == script::busy) {
        from.attempt = mark.attempt;
        return reply(from, mark_kind::busy, mark.number);
    }
    if (mark.number == 0 && mark.attempt != from.attempt) {
        from.attempt = mark.attempt;
        from.next = 0;
    }
    if (mark.attempt != from.attempt || mark.number > from.next)
        return true;
    if (mark.number < from.next)
        return reply(from, mark_kind::ack, from.next - 1);
    if (!take_bit(from, mark.number, bit))
        return reply(from, mark_kind::ack, mark.number);
    if (plan == script::refuse)
        return reply(from, mark_kind::refused, mark.number);
    char const c = from.character;
    from.character = 0;
    if (c != '\0') {
        from.text += c;
        return reply(from, mark_kind::ack, mark.number);
    }
    return print(from.text + "\n") && reply(from, mark_kind::ack, mark.number);
}

bool script_of(const char *name, script &plan)
{
    constexpr const char *names[] = {"ack", "busy", "refuse", "silent"};
    for (std::size_t i = 0; i < std::size(names); i++)
        if (std::strcmp(name, names[i]) == 0) {
            plan = static_cast<script>(i);
            return true;
        }
    return false;
}

} // namespace

int main(int ac, char **av)
{
    script plan = script::ack;
    if (ac != 2 || !script_of(av[1], plan) || !show_mark() ||
        !print(std::to_string(getpid()) + "\n"))
        return 1;
    sigset_t const link = link_signals();
    int const signals = signalfd(-1, &link, SFD_CLOEXEC);
    if (signals < 0)
        return 1;
    t_receiving from;
    for (;;) {
        signalfd_siginfo info{};
        if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        t_mark mark{};
        if (info.ssi_code != SI_QUEUE || !read_mark_to_server(info.ssi_int, mark) ||
            mark.layout != mark_layout::second || mark.kind != mark_kind::bit ||
            mark.width != bits_per_character) {
            if (!print("unexpected " + std::to_string(info.ssi_code) + " " +
                       std::to_string(info.ssi_int) + "\n"))
                return 1;
            continue;
        }
        auto const sender = static_cast<pid_t>(info.ssi_pid);
        if (sender != from.sender) {
            if (from.pidfd >= 0)
                close(from.pidfd);
            from = {};
            from.sender = sender;
            from.pidfd = open_pidfd(sender);
        }
        if (!answer(plan, from, mark, info.ssi_signo == SIGUSR1 ? 1 : 0))
            return 1;
    }
}
