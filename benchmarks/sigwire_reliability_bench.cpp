// The link's reliability and speed in both of the client's modes, side by
// side in one run: the plain link (SIGWIRE_MODE=plain: unmarked, nothing
// acknowledged) and the default mode, which finds our server acknowledging.
// Of the messages the real client sends to the real server: the share that
// arrive byte-exact, each exactly once, and the characters per second, a
// run's message bytes over its clients' wall time from start to exit, the
// median of three runs, as a ratio to the plain link's floor of one
// character per 7 x 300 us, 476 a second.
//
// Every case runs the server, its clients and any CPU-bound competitors on
// the same two processors: idle, messages one after another; two loads of
// competitors, messages spaced, each a trial of its own; many clients
// started at once. Each run has a server of its own.
//
// The server's output comes through a pipe: its pid, then a line a message.
// A plain message that stalls is ended after a pause and printed as it
// stands, so a damaged message is a wrong line; every message starts with
// its own number, and lines are matched to messages by content, never by
// position.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ack_link.h"
#include "child_processes.h"
#include "sigwire.h"
#include "wire.h"

namespace {

using monotonic = std::chrono::steady_clock;

constexpr int runs = 3;

// Longer than the server's resynchronisation pause, so that a stalled
// message has been printed before its run ends.
constexpr auto quiet_after_last = resync_pause * 5 / 2;

// Between the clients of a spaced case: longer than the resynchronisation
// pause, so that a plain message damaged by a lost bit does not damage the
// next.
constexpr auto spacing = resync_pause + std::chrono::milliseconds(50);
constexpr std::chrono::milliseconds server_start_limit{5000};

// A run stops starting clients past this, so that the whole benchmark stays
// within minutes however slow the plain clients become under competition.
constexpr std::chrono::seconds run_budget{12};

// The plain link's floor, in characters a second: one per seven pauses.
double floor_rate()
{
    return 1.0 / std::chrono::duration<double>(signal_pause * bits_per_character).count();
}

enum class start_kind {
    one_after_another, // each client once the one before has exited
    spaced,            // the same, with a pause between them
    at_once,           // every client started together
};

struct scenario {
    std::string name;
    std::size_t bytes;
    int messages;
    int competitors;
    start_kind start;
    const char *goal;   // the default mode's, printed beside its figures
    double least_ratio; // the goal's rate over the floor; 0 for none
};

// The client's modes compared: SIGWIRE_MODE=plain, and the variable unset.
struct client_mode {
    const char *name;
    const char *value; // nullptr: unset, the default mode
};
constexpr client_mode modes[] = {{"plain", "plain"}, {"default", nullptr}};
constexpr std::size_t mode_count = sizeof modes / sizeof modes[0];

struct outcome {
    int sent = 0;
    int intact = 0;
    int other_lines = 0;
    int client_failures = 0;
    std::vector<double> rates; // each run's characters a second
};

// Printable ASCII only, from a fixed sequence, after a prefix that makes it
// unique in the run: "<case>.<index> ".
std::string message_text(std::size_t case_no, int index, std::size_t bytes)
{
    std::string text = std::to_string(case_no) + "." + std::to_string(index) + " ";
    auto state = static_cast<unsigned>(case_no * 7919 + static_cast<std::size_t>(index) + 1);
    while (text.size() < bytes) {
        state = state * 1103515245U + 12345U;
        text.push_back(static_cast<char>(' ' + (state >> 16) % 95));
    }
    text.resize(bytes);
    return text;
}

// A client gives up on a silent server after give_up_after; a plain one
// under competition takes many times its floor.
std::chrono::milliseconds client_limit(std::size_t bytes)
{
    double const floor_seconds = std::chrono::duration<double>(least_send_time(bytes)).count();
    return std::chrono::milliseconds(10'000 + static_cast<long>(20'000 * floor_seconds));
}

// Collects the server's output as lines, reading only what is there.
class line_reader {
  public:
    std::vector<std::string> lines;
    bool at_end = false;

    explicit line_reader(int fd) : fd_(fd)
    {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }

    // Waits up to timeout for output, then takes all there is; returns the
    // number of bytes taken.
    std::size_t read_for(std::chrono::milliseconds timeout)
    {
        if (at_end)
            return 0;
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(timeout.count())) <= 0)
            return 0;
        std::size_t taken = 0;
        char buffer[4096];
        for (;;) {
            ssize_t const got = read(fd_, buffer, sizeof buffer);
            if (got == 0)
                at_end = true;
            if (got <= 0)
                break;
            taken += static_cast<std::size_t>(got);
            for (ssize_t i = 0; i < got; i++) {
                if (buffer[i] == '\n') {
                    lines.push_back(pending_);
                    pending_.clear();
                } else {
                    pending_.push_back(buffer[i]);
                }
            }
        }
        return taken;
    }

  private:
    int fd_;
    std::string pending_;
};

// The case's server and competitors, ended on every way out of the case.
class case_children {
  public:
    pid_t server = -1;
    std::vector<pid_t> competitors;

    case_children() = default;
    case_children(const case_children &) = delete;
    case_children &operator=(const case_children &) = delete;
    ~case_children()
    {
        end();
    }

    void end()
    {
        for (pid_t pid : competitors)
            end_child(pid);
        competitors.clear();
        if (server > 0)
            end_child(server);
        server = -1;
    }
};

class pipe_ends {
  public:
    int fds[2] = {-1, -1};

    pipe_ends()
    {
        if (pipe2(fds, O_CLOEXEC) != 0)
            fds[0] = fds[1] = -1;
    }
    pipe_ends(const pipe_ends &) = delete;
    pipe_ends &operator=(const pipe_ends &) = delete;
    ~pipe_ends()
    {
        close_end(0);
        close_end(1);
    }

    void close_end(int end)
    {
        if (fds[end] >= 0)
            close(fds[end]);
        fds[end] = -1;
    }
};

// Counts the sent messages found among the lines, each line serving once,
// and the lines left over.
void match(const std::vector<std::string> &sent, const std::vector<std::string> &lines,
           outcome &result)
{
    std::map<std::string, int> received;
    for (const std::string &line : lines)
        received[line]++;
    for (const std::string &text : sent) {
        auto found = received.find(text);
        if (found != received.end() && found->second > 0) {
            found->second--;
            result.intact++;
        }
    }
    result.other_lines = static_cast<int>(lines.size()) - result.intact;
}

// Prints, on standard error, every line in the order it came: the number of
// the message it is, or its start; set by --show-lines.
bool show_lines = false;

void print_lines(const std::string &name, const std::vector<std::string> &sent,
                 const std::vector<std::string> &lines)
{
    std::map<std::string, int> expected;
    for (std::size_t i = 0; i < sent.size(); i++)
        expected.emplace(sent[i], static_cast<int>(i));
    for (const std::string &line : lines) {
        auto found = expected.find(line);
        if (found != expected.end())
            std::fprintf(stderr, "%s: message %d intact\n", name.c_str(), found->second);
        else
            std::fprintf(stderr, "%s: other line of %zu bytes: %.40s\n", name.c_str(), line.size(),
                         line.c_str());
    }
}

// Sets the client's mode in this process's environment, which every client
// it starts inherits.
bool set_mode(const client_mode &mode)
{
    if (mode.value == nullptr)
        return unsetenv("SIGWIRE_MODE") == 0;
    return setenv("SIGWIRE_MODE", mode.value, 1) == 0;
}

double seconds_since(monotonic::time_point start)
{
    return std::chrono::duration<double>(monotonic::now() - start).count();
}

// Starts the run's server and reads its pid line; false when it did not come.
bool start_server(const scenario &s, const cpu_list &cpus, case_children &children, pipe_ends &out,
                  line_reader &reader)
{
    children.server = spawn_program(cpus, {SIGWIRE_SERVER}, out.fds[1]);
    out.close_end(1);
    if (children.server < 0)
        return false;
    auto const started = monotonic::now();
    while (reader.lines.empty() && !reader.at_end &&
           monotonic::now() - started < server_start_limit)
        reader.read_for(std::chrono::milliseconds(100));
    if (reader.lines.empty() || reader.lines[0] != std::to_string(children.server)) {
        std::fprintf(stderr, "sigwire_reliability: %s: the server did not print its pid\n",
                     s.name.c_str());
        return false;
    }
    return true;
}

bool start_competitors(const scenario &s, const cpu_list &cpus, case_children &children)
{
    for (int i = 0; i < s.competitors; i++) {
        pid_t const pid = spawn_program(cpus, {"/bin/sh", "-c", "while :; do :; done"});
        if (pid < 0) {
            std::fprintf(stderr, "sigwire_reliability: cannot start competitor %d\n", i);
            return false;
        }
        children.competitors.push_back(pid);
    }
    return true;
}

// Waits for a client and counts it failed unless it exited with 0.
void reap_client(pid_t client, const scenario &s, outcome &result)
{
    int const status = client < 0 ? -1 : wait_child(client, client_limit(s.bytes));
    if (client > 0 && status < 0)
        end_child(client);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.client_failures++;
}

// Sends the run's messages; returns the clients' wall time, start to exit.
double send_messages(std::size_t case_no, const scenario &s, const cpu_list &cpus, pid_t server,
                     line_reader &reader, std::vector<std::string> &sent, outcome &result)
{
    auto const start = monotonic::now();
    double client_seconds = 0;
    std::vector<pid_t> at_once;
    for (int i = 0; i < s.messages; i++) {
        if (s.start != start_kind::at_once && monotonic::now() - start > run_budget)
            break;
        sent.push_back(message_text(case_no, i, s.bytes));
        auto const client_start = monotonic::now();
        pid_t const client =
            spawn_program(cpus, {SIGWIRE_CLIENT, std::to_string(server), sent.back()});
        if (s.start == start_kind::at_once) {
            at_once.push_back(client);
            continue;
        }
        reap_client(client, s, result);
        client_seconds += seconds_since(client_start);
        // The pipe holds more than a run prints; reading between clients
        // keeps this program quiet while a client runs.
        reader.read_for(s.start == start_kind::spaced ? spacing : std::chrono::milliseconds(0));
    }
    for (pid_t client : at_once)
        reap_client(client, s, result);
    return at_once.empty() ? client_seconds : seconds_since(start);
}

// One run of a case in mode, which the environment already holds: a server
// of its own, its competitors, its messages.
bool run_once(std::size_t case_no, const scenario &s, const client_mode &mode, const cpu_list &cpus,
              outcome &result)
{
    pipe_ends out;
    if (out.fds[0] < 0) {
        std::fprintf(stderr, "sigwire_reliability: cannot make a pipe\n");
        return false;
    }
    case_children children;
    line_reader reader(out.fds[0]);
    if (!start_server(s, cpus, children, out, reader) || !start_competitors(s, cpus, children))
        return false;

    std::vector<std::string> sent;
    double const client_seconds =
        send_messages(case_no, s, cpus, children.server, reader, sent, result);

    // Until every message is in, or the server has been silent for longer
    // than it takes to end a stalled message.
    for (;;) {
        outcome so_far;
        std::vector<std::string> const received(reader.lines.begin() + 1, reader.lines.end());
        match(sent, received, so_far);
        if (so_far.intact == static_cast<int>(sent.size()) ||
            reader.read_for(quiet_after_last) == 0)
            break;
    }
    children.end();
    while (!reader.at_end)
        if (reader.read_for(std::chrono::milliseconds(1000)) == 0)
            break;

    outcome run;
    std::vector<std::string> const received(reader.lines.begin() + 1, reader.lines.end());
    match(sent, received, run);
    result.sent += static_cast<int>(sent.size());
    result.intact += run.intact;
    result.other_lines += run.other_lines;
    result.rates.push_back(
        client_seconds > 0 ? static_cast<double>(sent.size() * s.bytes) / client_seconds : 0);
    if (show_lines)
        print_lines(s.name + ", " + mode.name + " mode", sent, received);
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string cpu_names(const cpu_list &cpus)
{
    std::string names;
    for (int cpu : cpus)
        names += (names.empty() ? "" : ",") + std::to_string(cpu);
    return names;
}

std::vector<scenario> scenarios(const cpu_list &cpus)
{
    auto const n = static_cast<int>(cpus.size());
    std::string const on = n >= 2 ? ", 2 CPUs" : ", 1 CPU";
    return {
        {"idle, 1000 B one after another" + on, 1000, 3, 0, start_kind::one_after_another,
         ">= 10x, all intact", 10},
        {"200 B, 15 competitors" + on, 200, 10, 15, start_kind::spaced, ">= 1.5x, all intact", 1.5},
        {"200 B, 30 competitors" + on, 200, 10, 30, start_kind::spaced, "all intact", 0},
        {"8 clients of 100 B at once" + on, 100, 8, 0, start_kind::at_once, "all intact, each once",
         0},
        {"16 clients of 100 B at once" + on, 100, 16, 0, start_kind::at_once,
         "all intact, each once", 0},
    };
}

// Whether the default mode met the case's goal: every message intact, once,
// with every client's exit 0, and the rate over the floor where one is set.
bool goal_met(const scenario &s, const outcome &r)
{
    return r.sent > 0 && r.intact == r.sent && r.other_lines == 0 && r.client_failures == 0 &&
           median(r.rates) / floor_rate() >= s.least_ratio;
}

void print_figures(const outcome &r)
{
    double const rate = median(r.rates);
    std::printf("  %7.0f %6.2f %4d/%-4d %3d %3d", rate, rate / floor_rate(), r.intact, r.sent,
                r.other_lines, r.client_failures);
}

void print_table(const std::vector<scenario> &list,
                 const std::vector<std::vector<outcome>> &results, const std::string &only)
{
    std::printf("\n%-38s  %-34s  %-34s  %s\n", "", "plain (SIGWIRE_MODE=plain)",
                "default (acknowledged with our server)", "goal of the default mode");
    std::printf("%-38s", "case");
    for (std::size_t m = 0; m < mode_count; m++)
        std::printf("  %7s %6s %9s %3s %3s", "chars/s", "x fl.", "intact", "str", "fai");
    std::printf("\n");
    for (std::size_t i = 0; i < list.size(); i++) {
        if (list[i].name.find(only) == std::string::npos)
            continue;
        std::printf("%-38s", list[i].name.c_str());
        for (std::size_t m = 0; m < mode_count; m++)
            print_figures(results[i][m]);
        std::printf("  %s: %s\n", list[i].goal,
                    goal_met(list[i], results[i][mode_count - 1]) ? "met" : "missed");
    }
    std::printf("\nchars/s: a run's message bytes over its clients' wall time, start to exit "
                "(at once: to the last exit),\n  the median of %d runs; x fl.: that over the "
                "plain link's floor, 1 / (7 x 300 us) = %.0f a second\n"
                "intact: messages that came back as a line byte for byte, over those sent, all "
                "runs\nstr: lines that are no message sent, or a message again; fai: clients "
                "that did not exit 0\nthe plain mode's figures are the plain link's, for "
                "comparison: they carry no goal\n",
                runs, floor_rate());
}

int measure(const std::string &only)
{
    cpu_list const cpus = allowed_cpus();
    if (cpus.empty()) {
        std::fprintf(stderr, "sigwire_reliability: cannot read the allowed processors\n");
        return 1;
    }
    cpu_list const pair = cpus.size() >= 2 ? cpu_list{cpus[cpus.size() - 2], cpus.back()} : cpus;
    if (!pin_to(pair)) {
        std::fprintf(stderr, "sigwire_reliability: cannot pin to the processors\n");
        return 1;
    }
    std::vector<scenario> const list = scenarios(cpus);
    std::printf("%zu processors allowed (nproc); every case runs on CPUs %s\n", cpus.size(),
                cpu_names(pair).c_str());
    std::fflush(stdout);

    std::vector<std::vector<outcome>> results(list.size(), std::vector<outcome>(mode_count));
    for (std::size_t i = 0; i < list.size(); i++) {
        if (list[i].name.find(only) == std::string::npos)
            continue;
        auto const start = monotonic::now();
        for (int run = 0; run < runs; run++) {
            for (std::size_t m = 0; m < mode_count; m++) {
                if (!set_mode(modes[m])) {
                    std::fprintf(stderr, "sigwire_reliability: cannot set SIGWIRE_MODE\n");
                    return 1;
                }
                if (!run_once(i, list[i], modes[m], pair, results[i][m]))
                    return 1;
            }
        }
        std::printf("  %-38s done in %.1f s\n", list[i].name.c_str(), seconds_since(start));
        std::fflush(stdout);
    }
    print_table(list, results, only);
    return 0;
}

} // namespace

// Options: --show-lines, and --only=TEXT to run the cases whose name holds
// TEXT.
int main(int argc, char **argv)
{
    std::string only;
    for (int i = 1; i < argc; i++) {
        std::string const arg = argv[i];
        if (arg == "--show-lines") {
            show_lines = true;
        } else if (arg.rfind("--only=", 0) == 0) {
            only = arg.substr(7);
        } else {
            std::fprintf(stderr, "usage: %s [--show-lines] [--only=TEXT]\n", argv[0]);
            return 2;
        }
    }
    guard_children();
    int status = 1;
    try {
        status = measure(only);
    } catch (...) {
        std::fprintf(stderr, "sigwire_reliability: stopped by an exception\n");
    }
    end_children();
    return status;
}
