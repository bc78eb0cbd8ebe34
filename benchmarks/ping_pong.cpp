#include "ping_pong.h"

#include <signal.h> // NOLINT(modernize-deprecated-headers): sigwaitinfo is POSIX
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "link_bench_support.h"

namespace {

constexpr int warm_up = 2000;
constexpr int round_trips = 20'000;
constexpr int runs = 3;

struct s_end_report {
    long long wall_ns;
    long long cpu_ns;
};

long long clock_ns(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

int send_through(int pidfd)
{
    siginfo_t info{};
    info.si_signo = SIGUSR1;
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_int = 1;
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGUSR1, &info, 0U));
}

sigset_t blocked_signal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// Waits for one signal; its sender, or -1.
pid_t wait_one(const sigset_t &set)
{
    siginfo_t info{};
    while (sigwaitinfo(&set, &info) < 0)
        continue;
    return info.si_pid;
}

void report(int fd, long long wall_ns)
{
    s_end_report const out{wall_ns, clock_ns(CLOCK_PROCESS_CPUTIME_ID)};
    if (write(fd, &out, sizeof out) != static_cast<ssize_t>(sizeof out))
        _exit(1);
}

// Answers every signal to its sender, opening its pidfd on the first.
void answer(int ready_fd, int report_fd)
{
    sigset_t const set = blocked_signal();
    char const ready = 'r';
    if (write(ready_fd, &ready, 1) != 1)
        _exit(1);
    int pidfd = -1;
    for (int i = 0; i < warm_up + round_trips; i++) {
        pid_t const from = wait_one(set);
        if (pidfd < 0)
            pidfd = static_cast<int>(syscall(SYS_pidfd_open, from, 0U));
        if (i == warm_up - 1)
            report(report_fd, 0);
        if (send_through(pidfd) != 0)
            _exit(1);
    }
    report(report_fd, 0);
}

void start(pid_t answerer, int report_fd)
{
    sigset_t const set = blocked_signal();
    int const pidfd = static_cast<int>(syscall(SYS_pidfd_open, answerer, 0U));
    if (pidfd < 0)
        _exit(1);
    long long began = 0;
    for (int i = 0; i < warm_up + round_trips; i++) {
        if (i == warm_up) {
            began = clock_ns(CLOCK_MONOTONIC);
            report(report_fd, 0);
        }
        if (send_through(pidfd) != 0)
            _exit(1);
        wait_one(set);
    }
    report(report_fd, clock_ns(CLOCK_MONOTONIC) - began);
}

bool read_report(int fd, s_end_report &into)
{
    return read(fd, &into, sizeof into) == static_cast<ssize_t>(sizeof into);
}

// One run: the round trip's wall time and each end's processor time per
// round trip, after the warm-up.
bool run_once(const cpu_list &cpus, s_ping_pong &result)
{
    pipe_ends ready;
    pipe_ends answerer_out;
    pipe_ends starter_out;
    // Each end keeps only its own pipes, so that an end that dies ends the
    // parent's read.
    pid_t const answerer = spawn(cpus, [&] {
        starter_out.close_end(1);
        answer(ready.fds[1], answerer_out.fds[1]);
    });
    ready.close_end(1);
    answerer_out.close_end(1);
    char got = 0;
    if (answerer < 0 || read(ready.fds[0], &got, 1) != 1)
        return false;
    pid_t const starter = spawn(cpus, [&] { start(answerer, starter_out.fds[1]); });
    starter_out.close_end(1);
    s_end_report starter_from{}, starter_to{}, answerer_from{}, answerer_to{};
    bool const read_all = starter > 0 && read_report(starter_out.fds[0], starter_from) &&
                          read_report(starter_out.fds[0], starter_to) &&
                          read_report(answerer_out.fds[0], answerer_from) &&
                          read_report(answerer_out.fds[0], answerer_to);
    wait_child(answerer, std::chrono::milliseconds(5000));
    if (starter > 0)
        wait_child(starter, std::chrono::milliseconds(5000));
    if (!read_all)
        return false;
    result.round_trip_ns = static_cast<double>(starter_to.wall_ns) / round_trips;
    result.starter_cpu_ns =
        static_cast<double>(starter_to.cpu_ns - starter_from.cpu_ns) / round_trips;
    result.answerer_cpu_ns =
        static_cast<double>(answerer_to.cpu_ns - answerer_from.cpu_ns) / round_trips;
    return true;
}

} // namespace

s_ping_pong measure_ping_pong(const cpu_list &cpus)
{
    std::vector<s_ping_pong> all;
    for (int run = 0; run < runs; run++) {
        s_ping_pong one;
        if (!run_once(cpus, one)) {
            std::fprintf(stderr, "sigwire_reliability: the ping-pong did not finish\n");
            return {};
        }
        all.push_back(one);
    }
    std::sort(all.begin(), all.end(), [](const s_ping_pong &a, const s_ping_pong &b) {
        return a.round_trip_ns < b.round_trip_ns;
    });
    s_ping_pong middle = all[all.size() / 2];
    middle.measured = true;
    return middle;
}
