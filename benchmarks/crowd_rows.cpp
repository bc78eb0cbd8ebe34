#include "crowd_rows.h"

#include <signal.h> // NOLINT(modernize-deprecated-headers): sigprocmask is POSIX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "ack_link.h"
#include "link_bench_support.h"
#include "marks.h"

namespace {

constexpr std::size_t crowd_bytes = 100;
constexpr std::size_t bits_per_message = (crowd_bytes + 1) * bits_per_character;
constexpr std::chrono::milliseconds lone_client_limit{15'000};
// Clients whose first bits went out at least this far apart can be told
// apart in the order they were heard.
constexpr long long heard_apart_ns = 1'000'000;
// A crowd client waited when it ran this much longer than a lone one.
constexpr double waited_at_least = 1.0;

struct s_crowd_row {
    int clients;
    double most_ratio; // the goal: at most this many times one after another
};
constexpr s_crowd_row crowd_rows[] = {{200, 1.25}, {500, 3}, {1000, 3}};
constexpr double server_cpu_most = 1.2;
constexpr double waiting_cpu_most = 0.01;

// One phase of a row: the row's messages, each from a client of its own, to
// a server of its own.
struct s_phase {
    double wall = 0;
    long long server_cpu = 0;
    int intact = 0;
    int other_lines = 0;
    int failures = 0;
    long sends = 0;
    bool cut_short = false; // the crowd's deadline came first
    std::vector<s_client_run> clients;
    std::vector<std::string> sent;
    std::vector<std::string> lines;
    std::map<std::string, int> errors; // the clients' lines, counted
};

monotonic::time_point last_end(const std::vector<s_client_run> &clients, monotonic::time_point from)
{
    monotonic::time_point last = from;
    for (const s_client_run &client : clients)
        last = std::max(last, client.ended);
    return last;
}

void count_outcome(s_phase &phase)
{
    phase.intact = intact_count(phase.sent, phase.lines);
    phase.other_lines = static_cast<int>(phase.lines.size()) - phase.intact;
    for (const s_client_run &client : phase.clients) {
        if (!client.exited_zero())
            phase.failures++;
        if (!client.tally)
            continue;
        phase.sends += client.tally->sends;
        std::istringstream lines(client.tally->errors);
        for (std::string line; std::getline(lines, line);)
            phase.errors[line]++;
    }
}

// deadline_after: for a crowd, how long it may run before its clients are
// ended.
bool run_phase(std::size_t case_no, int clients, bool at_once, std::chrono::seconds deadline_after,
               const cpu_list &cpus, s_phase &phase)
{
    server_run server(cpus, "sleep");
    tally_folder const folder;
    if (!server.started() || folder.path().empty())
        return false;
    for (int i = 0; i < clients; i++)
        phase.sent.push_back(message_text(case_no, i, crowd_bytes));
    long long const cpu_before = cpu_ns(server.pid);
    auto const start = monotonic::now();
    for (const std::string &text : phase.sent) {
        phase.clients.push_back(start_client(cpus, server.pid, text, folder));
        if (!at_once) {
            finish_client(phase.clients.back(), lone_client_limit, folder);
            server.reader.read_for(std::chrono::milliseconds(0));
        }
    }
    if (at_once) {
        auto const deadline = start + deadline_after;
        if (!finish_crowd(phase.clients, deadline, folder, server.reader))
            std::fprintf(stderr, "sigwire_reliability: the server exited amid the crowd\n");
        phase.cut_short = monotonic::now() >= deadline;
    }
    phase.wall = seconds_between(start, last_end(phase.clients, start));
    server.read_until_printed(phase.sent, resync_pause * 2);
    phase.server_cpu = cpu_ns(server.pid) - cpu_before;
    phase.lines = server.messages();
    server.end();
    count_outcome(phase);
    return true;
}

// The place of each sent message among the lines, or -1.
std::vector<int> printed_places(const s_phase &phase)
{
    std::map<std::string, int> place;
    for (std::size_t i = 0; i < phase.lines.size(); i++)
        place.emplace(phase.lines[i], static_cast<int>(i));
    std::vector<int> places;
    for (const std::string &text : phase.sent) {
        auto const found = place.find(text);
        places.push_back(found == place.end() ? -1 : found->second);
    }
    return places;
}

struct s_order {
    long pairs = 0;
    long in_order = 0;
};

// Of the pairs of printed clients whose first bits were heard at least
// heard_apart_ns apart, those printed in the order they were heard.
s_order heard_order(const s_phase &phase)
{
    std::vector<int> const places = printed_places(phase);
    std::vector<std::pair<long long, int>> heard; // heard at, printed place
    for (std::size_t i = 0; i < phase.clients.size(); i++) {
        const s_client_run &client = phase.clients[i];
        if (places[i] >= 0 && client.tally && client.tally->heard_ns > 0)
            heard.emplace_back(client.tally->heard_ns, places[i]);
    }
    std::sort(heard.begin(), heard.end());
    s_order order;
    for (std::size_t a = 0; a < heard.size(); a++) {
        for (std::size_t b = a + 1; b < heard.size(); b++) {
            if (heard[b].first - heard[a].first < heard_apart_ns)
                continue;
            order.pairs++;
            if (heard[a].second < heard[b].second)
                order.in_order++;
        }
    }
    return order;
}

struct s_waiting_cpu {
    int waiters = 0;
    double most = 0;
    double middle = 0;
};

// Each crowd client that ran at least waited_at_least longer than a lone
// one: the processor time it had beyond a lone client's, over the time it
// ran beyond it, lone clients' medians taken.
s_waiting_cpu waiting_cpu(const s_phase &crowd, const s_phase &lone)
{
    std::vector<double> lone_wall;
    std::vector<double> lone_cpu;
    for (const s_client_run &client : lone.clients) {
        lone_wall.push_back(client.seconds());
        lone_cpu.push_back(static_cast<double>(client.cpu) / 1e9);
    }
    double const wall = median(lone_wall);
    double const cpu = median(lone_cpu);
    std::vector<double> shares;
    for (const s_client_run &client : crowd.clients) {
        if (client.cpu < 0 || client.seconds() - wall < waited_at_least)
            continue;
        shares.push_back(std::max(0.0, static_cast<double>(client.cpu) / 1e9 - cpu) /
                         (client.seconds() - wall));
    }
    s_waiting_cpu result;
    result.waiters = static_cast<int>(shares.size());
    if (!shares.empty()) {
        result.most = *std::max_element(shares.begin(), shares.end());
        result.middle = median(shares);
    }
    return result;
}

double sends_per_bit(const s_phase &phase)
{
    return phase.intact > 0
               ? static_cast<double>(phase.sends) /
                     (static_cast<double>(phase.intact) * static_cast<double>(bits_per_message))
               : 0;
}

const char *verdict(bool met)
{
    return met ? "met" : "missed";
}

void print_crowd_header()
{
    std::printf("\n%-7s  %-24s %-15s %-9s %-22s %-30s %-22s %s\n", "clients",
                "at once / one by one", "printed once", "exit 0", "heard order kept",
                "waiting client's CPU", "server CPU, at once /", "signals a bit");
    std::printf("%-7s  %-24s %-15s %-9s %-22s %-30s %-22s %s\n", "", "(goal)", "", "",
                "(pairs >= 1 ms apart)", "most, median (goal < 1 %)", "one by one (goal)",
                "at once, one by one");
}

void print_crowd_row(const s_crowd_row &row, const s_phase &lone, const s_phase &crowd)
{
    double const ratio = lone.wall > 0 ? crowd.wall / lone.wall : 0;
    bool const all_once = crowd.intact == row.clients && crowd.other_lines == 0;
    s_order const order = heard_order(crowd);
    s_waiting_cpu const waiting = waiting_cpu(crowd, lone);
    double const server_ratio = lone.server_cpu > 0 ? static_cast<double>(crowd.server_cpu) /
                                                          static_cast<double>(lone.server_cpu)
                                                    : 0;
    char time_text[64];
    bool const served = all_once && crowd.failures == 0 && !crowd.cut_short;
    std::snprintf(time_text, sizeof time_text, "%s%.2f (<= %.2f) %s", crowd.cut_short ? ">" : "",
                  ratio, row.most_ratio, verdict(served && ratio <= row.most_ratio));
    char once_text[32];
    std::snprintf(once_text, sizeof once_text, "%d/%d +%d", crowd.intact, row.clients,
                  crowd.other_lines);
    char exit_text[32];
    std::snprintf(exit_text, sizeof exit_text, "%d/%d", row.clients - crowd.failures, row.clients);
    char order_text[48];
    std::snprintf(order_text, sizeof order_text, "%.3f of %ld",
                  order.pairs > 0
                      ? static_cast<double>(order.in_order) / static_cast<double>(order.pairs)
                      : 0,
                  order.pairs);
    char cpu_text[48];
    std::snprintf(cpu_text, sizeof cpu_text, "%.2f %%, %.2f %% of %d %s", waiting.most * 100,
                  waiting.middle * 100, waiting.waiters,
                  waiting.waiters == 0 ? "" : verdict(waiting.most < waiting_cpu_most));
    char server_text[40];
    std::snprintf(server_text, sizeof server_text, "%.2f (<= %.1f) %s", server_ratio,
                  server_cpu_most, verdict(served && server_ratio <= server_cpu_most));
    std::printf("%-7d  %-24s %-15s %-9s %-22s %-30s %-22s %.3f, %.3f\n", row.clients, time_text,
                once_text, exit_text, order_text, cpu_text, server_text, sends_per_bit(crowd),
                sends_per_bit(lone));
    std::printf("%-7s  printed once and exit 0: %s\n", "", verdict(served));
    for (const auto &[line, count] : crowd.errors)
        std::printf("%-7s  %d x %s\n", "", count, line.c_str());
    std::fflush(stdout);
}

rlim_t hard_descriptor_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    return limit.rlim_max;
}

void print_crowd_notes(const cpu_list &cpus)
{
    std::printf("\ncrowds: %zu B messages, the client's default mode, SIGWIRE_IDLE=sleep; the "
                "server and its clients on CPUs",
                crowd_bytes);
    for (int cpu : cpus)
        std::printf(" %d", cpu);
    rlim_t const hard = hard_descriptor_limit();
    int const largest = crowd_rows[std::size(crowd_rows) - 1].clients;
    std::printf("\nhard RLIMIT_NOFILE: %llu, %.1f x the largest crowd's %d clients\n",
                static_cast<unsigned long long>(hard),
                static_cast<double>(hard) / static_cast<double>(largest), largest);
}

void print_crowd_legend()
{
    std::printf(
        "\nat once / one by one: the crowd's wall time, first start to last exit, over the same\n"
        "  messages' one after another (a server of its own each); '>' when the crowd was ended\n"
        "  at its deadline (its clients killed); this goal and the server's are met only when\n"
        "  every message was printed once and every client exited 0\n"
        "printed once: messages printed byte for byte, over those sent; +N: lines that are none "
        "of them,\n  or one again\n"
        "heard order kept: of the pairs of clients whose first bits were heard at least 1 ms "
        "apart (the\n  time of the bit 0 the first reply answered, from the send counter), the "
        "share printed in that\n  order\n"
        "waiting client's CPU: of each crowd client that ran at least 1 s longer than a lone "
        "one, its\n  processor time beyond a lone client's over its time beyond it (lone "
        "medians)\n"
        "server CPU: the server's processor time through the crowd over its time through the "
        "same\n  messages one after another\n"
        "signals a bit: signals the clients sent over the bits of the messages printed\n");
}

// ---- The time of a bit with a line beside the session ----

constexpr std::size_t long_bytes = 20'000;
constexpr int waiter_count = 1000;
constexpr int line_cost_pairs = 2;
constexpr std::chrono::seconds line_ready_limit{10};

// A peer that takes its place in line and stays silent: both signals
// blocked, a marked bit 0 of the second layout sent until a reply comes (a
// bit 0 merged with another waiter's pending one is lost), a byte written
// to answered, then asleep.
void take_nothing(int /*sig*/)
{
}

[[noreturn]] void wait_in_line(pid_t server, int answered)
{
    // Caught as well as blocked, so that the server's look at its
    // dispositions finds a peer that takes both signals, waiting or not.
    struct sigaction caught {};
    caught.sa_handler = take_nothing;
    sigemptyset(&caught.sa_mask);
    if (sigaction(SIGUSR1, &caught, nullptr) != 0 || sigaction(SIGUSR2, &caught, nullptr) != 0)
        _exit(1);
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGUSR1);
    sigaddset(&both, SIGUSR2);
    if (sigprocmask(SIG_BLOCK, &both, nullptr) != 0)
        _exit(1);
    int const pidfd = open_pidfd(server);
    t_mark const first{mark_layout::second, mark_kind::bit, 7, 1, 0};
    timespec const resend{0, 20'000'000};
    siginfo_t info{};
    do {
        if (pidfd < 0 || send_marked(pidfd, SIGUSR2, first) != 0)
            _exit(1);
    } while (sigtimedwait(&both, &info, &resend) < 0);
    char const byte = 'w';
    if (write(answered, &byte, 1) != 1)
        _exit(1);
    for (;;)
        pause();
}

struct s_session_bits {
    double per_bit_ns = 0;
    std::size_t from_stamp = 0;
    int held_for_waiters = 0; // the server's descriptors the waiters added
    bool measured = false;
};

// Starts the waiters and returns once the server has answered all of them,
// or line_ready_limit has passed.
std::vector<pid_t> fill_line(const cpu_list &cpus, pid_t server)
{
    std::vector<pid_t> waiters;
    pipe_ends answered;
    if (answered.fds[0] < 0)
        return waiters;
    for (int i = 0; i < waiter_count; i++) {
        int const to = answered.fds[1];
        pid_t const pid = spawn(cpus, [server, to] { wait_in_line(server, to); });
        if (pid > 0)
            waiters.push_back(pid);
    }
    answered.close_end(1);
    line_reader count(answered.fds[0]);
    std::size_t seen = 0;
    auto const start = monotonic::now();
    while (seen < waiters.size() && !count.at_end && monotonic::now() - start < line_ready_limit)
        seen += count.read_for(std::chrono::milliseconds(100));
    return waiters;
}

// Waits until the server holds a descriptor more than before: the session's.
bool session_opened(pid_t server, int before)
{
    auto const start = monotonic::now();
    while (monotonic::now() - start < line_ready_limit) {
        if (descriptors_held(server) > before)
            return true;
        usleep(200);
    }
    return false;
}

// One long message; with waiters, a thousand of them join the line once its
// session is open. The time a bit takes from the first stamp after they are
// in line (or from_stamp, given) to the last.
s_session_bits session_bits(const cpu_list &cpus, bool with_waiters, std::size_t from_stamp)
{
    s_session_bits result;
    server_run server(cpus, "sleep");
    tally_folder const folder;
    if (!server.started() || folder.path().empty())
        return result;
    int const before = descriptors_held(server.pid);
    s_client_run client = start_client(cpus, server.pid, message_text(90, 0, long_bytes), folder);
    if (!session_opened(server.pid, before)) {
        std::fprintf(stderr, "sigwire_reliability: the long message's session did not open\n");
        return result;
    }
    std::vector<pid_t> waiters;
    if (with_waiters) {
        int const with_session = descriptors_held(server.pid);
        waiters = fill_line(cpus, server.pid);
        result.held_for_waiters = descriptors_held(server.pid) - with_session;
    }
    auto const in_line = monotonic::now();
    finish_client(client, lone_client_limit * 4, folder);
    for (pid_t waiter : waiters)
        end_child(waiter);
    if (!client.exited_zero() || !client.tally) {
        std::fprintf(stderr, "sigwire_reliability: the long message's client %s\n",
                     client.tally ? "did not exit 0" : "left no tally");
        return result;
    }
    std::vector<long long> const &stamps = client.tally->stamps_ns;
    long long const ready_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(in_line.time_since_epoch()).count();
    if (with_waiters) {
        from_stamp = 0;
        while (from_stamp < stamps.size() && stamps[from_stamp] < ready_ns)
            from_stamp++;
    }
    if (from_stamp + 1 >= stamps.size()) {
        std::fprintf(stderr, "sigwire_reliability: the long message ended before the line was "
                             "full\n");
        return result;
    }
    result.from_stamp = from_stamp;
    result.per_bit_ns = static_cast<double>(stamps.back() - stamps[from_stamp]) /
                        static_cast<double>((stamps.size() - 1 - from_stamp) * tally_stamp_every);
    result.measured = true;
    return result;
}

} // namespace

bool run_crowds(const cpu_list &cpus, std::size_t case_base, const std::string &only)
{
    print_crowd_notes(cpus);
    print_crowd_header();
    for (std::size_t i = 0; i < std::size(crowd_rows); i++) {
        const s_crowd_row &row = crowd_rows[i];
        if (std::string(std::to_string(row.clients) + " clients at once").find(only) ==
            std::string::npos)
            continue;
        s_phase lone;
        s_phase crowd;
        std::size_t const case_no = case_base + i;
        if (!run_phase(case_no, row.clients, false, std::chrono::seconds(0), cpus, lone))
            return false;
        // Long enough for ten times the one after another, so that a crowd
        // far off its goal still ends within minutes.
        auto const deadline = std::chrono::seconds(10 + static_cast<long>(10 * lone.wall));
        if (!run_phase(case_no, row.clients, true, deadline, cpus, crowd))
            return false;
        print_crowd_row(row, lone, crowd);
    }
    print_crowd_legend();
    return true;
}

bool run_line_cost(const cpu_list &cpus, const s_ping_pong &ping_pong)
{
    std::vector<double> ratios;
    std::vector<double> alone;
    int held = 0;
    for (int pair = 0; pair < line_cost_pairs; pair++) {
        s_session_bits const with = session_bits(cpus, true, 0);
        if (!with.measured)
            continue;
        s_session_bits const without = session_bits(cpus, false, with.from_stamp);
        if (!without.measured)
            continue;
        ratios.push_back(with.per_bit_ns / without.per_bit_ns);
        alone.push_back(without.per_bit_ns);
        held = std::max(held, with.held_for_waiters);
    }
    std::printf("\na session's bit (%zu B message, SIGWIRE_IDLE=sleep) with %d waiters in line "
                "(peers that sent\n  a marked bit 0 and sleep; the server holds %d descriptors "
                "more for them):\n",
                long_bytes, waiter_count, held);
    if (ratios.empty()) {
        std::printf("  not measured: no run finished\n");
        return false;
    }
    std::printf("  time a bit with them / without them: %.3f (median of %zu pairs)\n",
                median(ratios), ratios.size());
    if (ping_pong.measured)
        std::printf("  time a bit without them / the ping-pong's round trip: %.3f\n",
                    median(alone) / ping_pong.round_trip_ns);
    return true;
}
