// The client's pacing: the real client's wall time for a message, against
// the floor its pauses set, 7 × (n + 1) × 300 µs for n bytes and the
// terminator. Beside it, as a peer, the same kill calls each followed by a
// plain usleep(300), which overshoots by the default timer slack and the
// wake-up. The receiver is a child of this program that only drains the two
// signals, a plain receiver that never answers; the client gets a processor
// of its own when there are two. The client runs in the plain mode, the link
// its pauses alone pace, and in the default mode, which probes first: its
// floor is the plain one and the probe window. Last, the pause itself runs
// here for a message's worth of pauses, to show the wake-up margin it
// settles at on this machine.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ack_link.h"
#include "child_processes.h"
#include "pause.h"
#include "scheduling.h"
#include "sigwire.h"
#include "wire.h"

namespace {

constexpr int runs = 5;
constexpr std::size_t sizes[] = {100, 1000};
// The goal is for the median of the runs, in both modes.
constexpr double client_goal = 1.02;
constexpr std::size_t margin_message = 1000;

// The client's modes, each against its own floor: the default mode facing
// a receiver that never answers waits probe_window after its first bit.
struct s_mode {
    const char *name; // SIGWIRE_MODE
    std::chrono::milliseconds probe;
};
using t_mode = s_mode;

constexpr t_mode modes[] = {{"plain", std::chrono::milliseconds{0}}, {"auto", probe_window}};

using monotonic = std::chrono::steady_clock;

double seconds_since(monotonic::time_point start)
{
    return std::chrono::duration<double>(monotonic::now() - start).count();
}

double floor_seconds(std::size_t bytes, std::chrono::milliseconds probe = {})
{
    return std::chrono::duration<double>(least_send_time(bytes) + probe).count();
}

std::string message_of(std::size_t bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes; i++)
        text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

// The signals are blocked before the receiver is spawned and it inherits the
// mask, so none can end it before it takes them. It looks for them without
// sleeping, as the server's busy wait does: a sender's kill costs more when
// it has to wake its receiver.
[[noreturn]] void drain_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    timespec const at_once{0, 0};
    for (;;)
        sigtimedwait(&set, nullptr, &at_once);
}

pid_t start_receiver(const cpu_list &cpus)
{
    sigset_t set;
    sigset_t saved;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    sigprocmask(SIG_BLOCK, &set, &saved);
    pid_t const pid = spawn(cpus, drain_signals);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return pid;
}

// The real client's wall time in mode, from its start to its reaping; -1
// when it failed or overran ten times its floor.
double client_run(pid_t receiver, const std::string &text, const t_mode &mode)
{
    auto const limit =
        std::chrono::milliseconds(5000 + static_cast<long>(10'000 * floor_seconds(text.size())));
    if (setenv("SIGWIRE_MODE", mode.name, 1) != 0)
        return -1;
    auto const start = monotonic::now();
    pid_t const pid = spawn_program({}, {SIGWIRE_CLIENT, std::to_string(receiver), text});
    if (pid < 0)
        return -1;
    int const status = wait_child(pid, limit);
    double const seconds = seconds_since(start);
    if (status < 0) {
        end_child(pid);
        return -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The peer: the client's signals for text and its terminator, each followed
// by usleep(300) under this process's default timer slack.
double peer_run(pid_t receiver, const std::string &text)
{
    auto const start = monotonic::now();
    std::string const with_end = text + '\0';
    for (char c : with_end) {
        for (int mask = highest_bit; mask != 0; mask >>= 1) {
            if (kill(receiver, (c & mask) != 0 ? SIGUSR1 : SIGUSR2) != 0)
                return -1;
            usleep(300);
        }
    }
    return seconds_since(start);
}

struct timings {
    std::vector<double> client[std::size(modes)];
    std::vector<double> peer;
};

double best_of(const std::vector<double> &times)
{
    return *std::min_element(times.begin(), times.end());
}

double median_of(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::size_t const mid = times.size() / 2;
    return times.size() % 2 == 1 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

void print_row(const std::string &name, std::size_t bytes, const std::vector<double> &times,
               double goal, std::chrono::milliseconds probe = {})
{
    double const floor = floor_seconds(bytes, probe);
    double const best = best_of(times);
    double const median = median_of(times);
    std::printf("%-28s %4zu %10.2f %10.2f %10.2f %10.3f %12.3f", name.c_str(), times.size(),
                best * 1e3, median * 1e3, floor * 1e3, best / floor, median / floor);
    if (goal > 0)
        std::printf(" %6.2f %s", goal, median / floor <= goal ? "met" : "missed");
    std::printf("\n");
}

// The pause run in this process, as the client runs it, for the pauses of a
// message of margin_message bytes: prints the margin it started and ended
// at, and the pauses' time against their floor.
void show_wake_up_margin()
{
    static_cast<void>(tighten_timer_slack());
    double const started_at =
        std::chrono::duration<double, std::micro>(pause_wake_up_margin()).count();
    std::size_t const pauses = bits_per_character * (margin_message + 1);
    auto const start = monotonic::now();
    for (std::size_t i = 0; i < pauses; i++)
        pause_after_signal();
    double const took = seconds_since(start);
    std::printf(
        "\npause_after_signal here, %zu pauses (a %zu-byte message): wake-up margin %.1f us "
        "at the start, %.1f us at the end; %.4f of their floor\n",
        pauses, margin_message, started_at,
        std::chrono::duration<double, std::micro>(pause_wake_up_margin()).count(),
        took / floor_seconds(margin_message));
}

int measure()
{
    cpu_list const cpus = allowed_cpus();
    if (cpus.empty()) {
        std::fprintf(stderr, "sigwire_pacing: cannot read the allowed processors\n");
        return 1;
    }
    cpu_list receiver_cpu = {cpus[0]};
    cpu_list sender_cpu = {cpus.size() >= 2 ? cpus[1] : cpus[0]};
    if (!pin_to(sender_cpu)) {
        std::fprintf(stderr, "sigwire_pacing: cannot pin to processor %d\n", sender_cpu[0]);
        return 1;
    }
    if (cpus.size() >= 2)
        std::printf("receiver on CPU %d; client and peer on CPU %d\n", receiver_cpu[0],
                    sender_cpu[0]);
    else
        std::printf("one processor allowed: receiver, client and peer all on CPU %d\n", cpus[0]);

    pid_t const receiver = start_receiver(receiver_cpu);
    if (receiver < 0) {
        std::fprintf(stderr, "sigwire_pacing: cannot start the receiver\n");
        return 1;
    }

    std::vector<timings> results(std::size(sizes));
    // The runs of the cases are interleaved, so that a slow spell of the
    // machine spreads over all of them.
    for (int run = 0; run < runs; run++) {
        for (std::size_t i = 0; i < std::size(sizes); i++) {
            std::string const text = message_of(sizes[i]);
            for (std::size_t m = 0; m < std::size(modes); m++) {
                double const client = client_run(receiver, text, modes[m]);
                if (client < 0) {
                    std::fprintf(stderr, "sigwire_pacing: a client (%s) run of %zu bytes failed\n",
                                 modes[m].name, sizes[i]);
                    end_child(receiver);
                    return 1;
                }
                results[i].client[m].push_back(client);
            }
            double const peer = peer_run(receiver, text);
            if (peer < 0) {
                std::fprintf(stderr, "sigwire_pacing: a peer run of %zu bytes failed\n", sizes[i]);
                end_child(receiver);
                return 1;
            }
            results[i].peer.push_back(peer);
        }
    }
    end_child(receiver);

    std::printf("\n%-28s %4s %10s %10s %10s %10s %12s %6s\n", "case", "runs", "best ms",
                "median ms", "floor ms", "best/floor", "median/floor", "goal");
    for (std::size_t i = 0; i < std::size(sizes); i++) {
        std::string const bytes = std::to_string(sizes[i]) + " B";
        for (std::size_t m = 0; m < std::size(modes); m++)
            print_row(std::string("client (") + modes[m].name + "), " + bytes, sizes[i],
                      results[i].client[m], client_goal, modes[m].probe);
        print_row("kill + usleep(300), " + bytes, sizes[i], results[i].peer, 0);
    }
    std::printf("\nfloor: 7 x (n + 1) x 300 us for n bytes, and for the client in the default "
                "mode the %lld ms probe window; the kill + usleep(300) peer is expected near "
                "1.2; the goal is for the median\n",
                static_cast<long long>(probe_window.count()));
    show_wake_up_margin();
    return 0;
}

} // namespace

int main()
{
    guard_children();
    int status = 1;
    try {
        status = measure();
    } catch (...) {
        std::fprintf(stderr, "sigwire_pacing: stopped by an exception\n");
    }
    end_children();
    return status;
}
