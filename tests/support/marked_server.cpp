// A receiver for the client's tests that shows our server's mark (SIGURG
// caught by a handler that does nothing, SIGWINCH ignored) and answers marks
// of the second layout as its one argument says:
//   ack     acknowledges each bit in order and prints the line at its end
//   busy    answers every bit busy
//   refuse  acknowledges the bits of the first character, then refuses
//   silent  answers nothing, and prints the number of every bit it takes
// and, a line of its own, five that put the first bit 0 it takes in its line
// with wait(1) and print "waiting" (bit 0 again in line is answered wait
// again, but by the two that say nothing more):
//   line         tells it alive(1) every alive_every for line_stay, which
//                outlasts give_up_after, then prints "calling, N heard in
//                line" (N: the bits taken from it in line after its wait had
//                time to arrive) and calls it every call_every until its
//                bit 0 comes; from there as ack
//   line-silent  says nothing more, and prints the number of every bit taken
//                in line
//   line-lost    says nothing more, and takes the next bit 0 as its session's
//                first, as a server does whose call and first ack were lost
//                on their way; from there as ack
//   line-exit    exits with status 0 line_stay_short after the wait
//   line-busy    answers busy line_stay_short after the wait; from there as ack
// It prints its pid first, and "unexpected <si_code> <si_value>" for any
// signal that is not a second-layout bit of seven bits a character, so that
// a client speaking anything else shows. It runs until it is terminated.
//
// Both user signals stay blocked and are read from a signalfd: a process
// asleep in sigwaitinfo shows the signals it waits for as unblocked in its
// /proc status, and a client would take it for one they end.

#include <poll.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers)
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ack_link.h"
#include "dispositions.h"
#include "sigwire.h"
#include "wire.h"

namespace {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

enum class script : std::uint8_t {
    ack,
    busy,
    refuse,
    silent,
    line,
    line_silent,
    line_lost,
    line_exit,
    line_busy
};

constexpr milliseconds alive_every{500};
constexpr milliseconds line_stay{6000};
constexpr milliseconds line_stay_short{300};
constexpr milliseconds call_every{10};
// Bits taken in line sooner than this after the wait may have crossed it.
constexpr milliseconds wait_crossing{100};
static_assert(line_stay > give_up_after);

// The one sender put in line, from its wait until its turn begins (or its
// busy). next: when the next alive, call, busy or exit is due.
struct s_line_stay {
    bool waiting = false;
    bool called = false;
    bool over = false;
    steady::time_point told;
    steady::time_point next;
    unsigned heard = 0;
};
using t_line_stay = s_line_stay;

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

bool is_line(script plan)
{
    return plan >= script::line;
}

bool says_nothing_more(script plan)
{
    return plan == script::line_silent || plan == script::line_lost;
}

// Bit 0 taken from the sender in line, or taken to put it there.
bool put_in_line(script plan, t_receiving &from, t_line_stay &stay, const t_mark &mark)
{
    auto const now = steady::now();
    bool const joins = !stay.waiting;
    if (joins) {
        stay.waiting = true;
        stay.told = now;
        stay.next = now + (plan == script::line ? milliseconds{alive_every} : line_stay_short);
        from.attempt = mark.attempt;
        if (!print("waiting\n"))
            return false;
    } else if (now - stay.told >= wait_crossing) {
        stay.heard++;
    }
    if (plan == script::line_silent && !print(std::to_string(mark.number) + "\n"))
        return false;
    if (mark.number != 0 || (!joins && says_nothing_more(plan)))
        return true;
    from.attempt = mark.attempt;
    return reply(from, mark_kind::wait, 1);
}

// A bit under a line script: in line until the turn, then answered as ack.
bool answer_line(script plan, t_receiving &from, t_line_stay &stay, const t_mark &mark, int bit)
{
    if ((stay.called || (plan == script::line_lost && stay.waiting)) && mark.number == 0) {
        stay.called = false;
        stay.over = true;
    }
    if (stay.over)
        return answer(script::ack, from, mark, bit);
    if (stay.called)
        return true;
    return put_in_line(plan, from, stay, mark);
}

// What falls due for the sender in line: its alive or its call, its busy,
// or the server's exit.
bool line_due(script plan, t_receiving &from, t_line_stay &stay)
{
    auto const now = steady::now();
    if (plan == script::line_exit)
        std::exit(0);
    if (plan == script::line_busy) {
        stay.waiting = false;
        stay.over = true;
        return reply(from, mark_kind::busy, 0);
    }
    if (stay.called || now - stay.told >= line_stay) {
        if (!stay.called && !print("calling, " + std::to_string(stay.heard) + " heard in line\n"))
            return false;
        stay.waiting = false;
        stay.called = true;
        stay.next = now + call_every;
        return reply(from, mark_kind::call, 0);
    }
    stay.next += alive_every;
    return reply(from, mark_kind::alive, 1);
}

// The wait for the next signal, in milliseconds for poll: until the next
// thing due in line, or for ever.
int time_to_wait(script plan, const t_line_stay &stay)
{
    if (says_nothing_more(plan) || !(stay.waiting || stay.called))
        return -1;
    auto const left = std::chrono::duration_cast<milliseconds>(stay.next - steady::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool script_of(const char *name, script &plan)
{
    constexpr const char *names[] = {"ack",         "busy",      "refuse",    "silent",   "line",
                                     "line-silent", "line-lost", "line-exit", "line-busy"};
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
    t_line_stay stay;
    for (;;) {
        pollfd fd = {signals, POLLIN, 0};
        int const ready = poll(&fd, 1, time_to_wait(plan, stay));
        if (ready == 0 && !line_due(plan, from, stay))
            return 1;
        if (ready <= 0)
            continue;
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
        int const bit = info.ssi_signo == SIGUSR1 ? 1 : 0;
        if (!(is_line(plan) ? answer_line(plan, from, stay, mark, bit)
                            : answer(plan, from, mark, bit)))
            return 1;
    }
}
