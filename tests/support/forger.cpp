// signal_forger: sends a process the signals no honest peer of the link
// would, for the tests that play an attacker or an unlucky user. A test aims
// it only at processes it started.
//
//   signal_forger PID [--count N] [--rate PER_SECOND] [--for MILLISECONDS] SPEC...
//   signal_forger hold N
//
// Each SPEC is SIGNAL:CLAIM:VALUE, sent in turn, round and round: one of
// each when neither --count nor --for is given. SIGNAL is usr1, usr2 or urg
// (SIGURG, on which our client asks its question).
// CLAIM is "kill" for a plain kill (no value), or the pid the signal claims
// to come from, "self" for this process's own: it is then queued with
// rt_sigqueueinfo, si_code SI_QUEUE, as a mark is. VALUE is a number (0x for
// hex), or a mark: first:A:N (the first layout), bit:A:N (a second-layout
// bit), bit8:A:N (the same of eight bits a character), question:A:N (the
// question, width 8), ack:A:N, busy:A:N, refused:A:N, eight_bits:A:N
// (second-layout replies). An attempt
// A of "*" stands for all sixteen, one spec each.
//
// Both user signals are ignored and let in here, whatever the forger
// inherited, so that a reply to a forged bit never ends it, and a receiver
// that answers only senders blocking both refuses it.
//
// "hold N" queues N real-time signals to itself, blocked, and keeps them
// until it is killed: another process of the same user using up the user's
// queued-signal limit. It prints "holding N" once they are held.
//
// On exit the forger prints "sent S lost L": L signals the kernel refused
// for want of room (EAGAIN). It exits 1 when the target went away or a
// signal could not be sent for any other reason.

#include <sys/syscall.h>
#include <unistd.h>

#include <signal.h> // NOLINT(modernize-deprecated-headers): rt_sigqueueinfo is POSIX's kin

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "marks.h"

namespace {

using steady = std::chrono::steady_clock;

struct s_spec {
    int sig;
    bool plain;   // a kill, with no value
    pid_t claims; // si_pid of a queued signal
    int value;
};
using t_spec = s_spec;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "signal_forger: %s\n", what.c_str());
    std::exit(1);
}

long parse_number(const std::string &text)
{
    char *end = nullptr;
    errno = 0;
    long const number = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0)
        fail("not a number: " + text);
    return number;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t const at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

bool mark_named(const std::string &name, t_mark &mark)
{
    struct s_name {
        const char *name;
        mark_layout layout;
        mark_kind kind;
        std::uint32_t width;
    };
    static constexpr s_name names[] = {
        {"first", mark_layout::first, mark_kind::bit, 7},
        {"bit", mark_layout::second, mark_kind::bit, 7},
        {"bit8", mark_layout::second, mark_kind::bit, 8},
        {"question", mark_layout::second, mark_kind::question, 8},
        {"ack", mark_layout::second, mark_kind::ack, 7},
        {"busy", mark_layout::second, mark_kind::busy, 7},
        {"refused", mark_layout::second, mark_kind::refused, 7},
        {"eight_bits", mark_layout::second, mark_kind::eight_bits, 7},
    };
    for (const s_name &known : names) {
        if (name == known.name) {
            mark = {known.layout, known.kind, known.width, 0, 0};
            return true;
        }
    }
    return false;
}

// The values VALUE stands for: one, or sixteen for an attempt of "*".
std::vector<int> parse_values(const std::string &text)
{
    std::vector<std::string> const parts = split(text, ':');
    t_mark mark{};
    if (parts.size() == 1)
        return {static_cast<int>(parse_number(text))};
    if (parts.size() != 3 || !mark_named(parts[0], mark))
        fail("not a value: " + text);
    mark.number = static_cast<std::uint32_t>(parse_number(parts[2]));
    std::vector<int> values;
    for (std::uint32_t attempt = 0; attempt < attempt_count; attempt++) {
        if (parts[1] != "*" && attempt != static_cast<std::uint32_t>(parse_number(parts[1])))
            continue;
        mark.attempt = attempt;
        values.push_back(encode_mark(mark));
    }
    return values;
}

void add_specs(const std::string &text, std::vector<t_spec> &specs)
{
    std::vector<std::string> const parts = split(text, ':');
    if (parts.size() < 2)
        fail("not a spec: " + text);
    int sig = 0;
    if (parts[0] == "usr1")
        sig = SIGUSR1;
    else if (parts[0] == "usr2")
        sig = SIGUSR2;
    else if (parts[0] == "urg")
        sig = SIGURG;
    else
        fail("not a signal: " + parts[0]);
    if (parts[1] == "kill") {
        specs.push_back({sig, true, 0, 0});
        return;
    }
    std::size_t const value_at = parts[0].size() + parts[1].size() + 2;
    if (value_at > text.size())
        fail("no value in " + text);
    pid_t const claims = parts[1] == "self" ? getpid() : static_cast<pid_t>(parse_number(parts[1]));
    for (int value : parse_values(text.substr(value_at)))
        specs.push_back({sig, false, claims, value});
}

// 0, or the errno of the failed send.
int send_one(pid_t target, const t_spec &spec)
{
    if (spec.plain)
        return kill(target, spec.sig) == 0 ? 0 : errno;
    siginfo_t info{};
    info.si_signo = spec.sig;
    info.si_code = SI_QUEUE;
    info.si_pid = spec.claims;
    info.si_uid = getuid();
    info.si_value.sival_int = spec.value;
    if (syscall(SYS_rt_sigqueueinfo, target, spec.sig, &info) == 0)
        return 0;
    return errno;
}

void ignore_link_signals()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGUSR1, &action, nullptr) != 0 || sigaction(SIGUSR2, &action, nullptr) != 0)
        fail(std::string("cannot ignore the user signals: ") + std::strerror(errno));
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGUSR1);
    sigaddset(&both, SIGUSR2);
    if (sigprocmask(SIG_UNBLOCK, &both, nullptr) != 0)
        fail(std::string("cannot let the user signals in: ") + std::strerror(errno));
}

[[noreturn]] void hold(long count)
{
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGRTMIN);
    if (sigprocmask(SIG_BLOCK, &held, nullptr) != 0)
        fail(std::string("cannot block SIGRTMIN: ") + std::strerror(errno));
    for (long i = 0; i < count; i++)
        if (sigqueue(getpid(), SIGRTMIN, sigval{0}) != 0)
            fail(std::string("cannot queue a signal to itself: ") + std::strerror(errno));
    std::printf("holding %ld\n", count);
    std::fflush(stdout);
    for (;;)
        pause();
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> const args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "hold")
        hold(parse_number(args[1]));
    if (args.empty())
        fail("usage: signal_forger PID [--count N] [--rate PER_SECOND] [--for MS] SPEC...");
    ignore_link_signals();
    auto const target = static_cast<pid_t>(parse_number(args[0]));
    long count = -1;
    long rate = 0;
    long lasting_ms = -1;
    std::vector<t_spec> specs;
    for (std::size_t i = 1; i < args.size(); i++) {
        bool const has_operand = i + 1 < args.size();
        if (args[i] == "--count" && has_operand)
            count = parse_number(args[++i]);
        else if (args[i] == "--rate" && has_operand)
            rate = parse_number(args[++i]);
        else if (args[i] == "--for" && has_operand)
            lasting_ms = parse_number(args[++i]);
        else
            add_specs(args[i], specs);
    }
    if (specs.empty())
        fail("nothing to send");
    if (count < 0 && lasting_ms < 0)
        count = static_cast<long>(specs.size());
    auto const start = steady::now();
    auto const until = start + std::chrono::milliseconds(lasting_ms);
    std::chrono::nanoseconds const interval{rate > 0 ? 1'000'000'000 / rate : 0};
    long sent = 0;
    long lost = 0;
    for (long i = 0; count < 0 || i < count; i++) {
        auto const due = start + interval * i;
        if (lasting_ms >= 0 && due >= until)
            break;
        std::this_thread::sleep_until(due);
        int const error = send_one(target, specs[static_cast<std::size_t>(i) % specs.size()]);
        if (error == EAGAIN) {
            lost++;
            continue;
        }
        if (error != 0) {
            std::printf("sent %ld lost %ld\n", sent, lost);
            fail("cannot signal process " + args[0] + ": " + std::strerror(error));
        }
        sent++;
    }
    std::printf("sent %ld lost %ld\n", sent, lost);
    return 0;
}
