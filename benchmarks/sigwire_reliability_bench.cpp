// The link's reliability: of the messages the real client sends to the real
// server, the share that arrive byte-exact, the peer being the number sent.
// Nothing is acknowledged, so a receiver that is not running when a bit
// comes loses it; the cases are a small machine, where the server, the
// clients and some CPU-bound competitors share two processors (messages
// spaced, each a trial of its own), and clients started back to back, where
// the next message's bits come while the server is still printing the last
// one and nothing stops a lost bit from shifting every message after it.
//
// The server's output comes through a pipe: its pid, then a line a message.
// A message that stalls is ended after a pause and printed as it stands, so
// a damaged message is a wrong line; every message starts with its own
// number, and lines are matched to messages by content, never by position.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child_processes.h"
#include "sigwire.h"

namespace {

// Longer than the server's resynchronisation pause, so that a stalled
// message has been printed before its case ends.
constexpr auto quiet_after_last = resync_pause * 5 / 2;

// Between the clients of a spaced case: longer than the resynchronisation
// pause, so that a message damaged by a lost bit does not damage the next,
// and each message is a trial of its own. Back-to-back cases leave no gap,
// and there one lost bit spoils every later message.
constexpr auto spacing = resync_pause + std::chrono::milliseconds(50);
constexpr std::chrono::milliseconds server_start_limit{5000};

// A case under competition stops starting clients past this, so that the
// whole run stays within minutes however slow the clients become.
constexpr std::chrono::seconds case_budget{40};

using monotonic = std::chrono::steady_clock;

struct scenario {
    std::string name;
    std::size_t bytes;
    int messages;
    int competitors;
    bool spaced;
    cpu_list server_cpu;
    cpu_list others; // the clients, the competitors and this program
    double goal;     // 0 for a measured figure
};

struct outcome {
    int sent = 0;
    int intact = 0;
    int other_lines = 0;
    int client_failures = 0;
    double client_seconds = 0; // all the clients' wall time, start to reaping
    double seconds = 0;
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

// The least a client can take to send bytes and the terminator.
double floor_seconds(std::size_t bytes)
{
    return std::chrono::duration<double>(least_send_time(bytes)).count();
}

std::chrono::milliseconds client_limit(std::size_t bytes)
{
    return std::chrono::milliseconds(10'000 + static_cast<long>(20'000 * floor_seconds(bytes)));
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

[[noreturn]] void spin()
{
    volatile unsigned long turns = 0;
    for (;;)
        turns = turns + 1;
}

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

bool run_case(std::size_t case_no, const scenario &s, outcome &result)
{
    auto const start = monotonic::now();
    if (!pin_to(s.others)) {
        std::fprintf(stderr, "sigwire_reliability: cannot pin to the clients' processors\n");
        return false;
    }
    pipe_ends out;
    if (out.fds[0] < 0) {
        std::fprintf(stderr, "sigwire_reliability: cannot make a pipe\n");
        return false;
    }
    case_children children;
    children.server = spawn_program(s.server_cpu, {SIGWIRE_SERVER}, out.fds[1]);
    out.close_end(1);
    if (children.server < 0) {
        std::fprintf(stderr, "sigwire_reliability: cannot start the server\n");
        return false;
    }

    // The server installs its handlers before it prints its pid.
    line_reader reader(out.fds[0]);
    auto const started = monotonic::now();
    while (reader.lines.empty() && !reader.at_end &&
           monotonic::now() - started < server_start_limit)
        reader.read_for(std::chrono::milliseconds(100));
    if (reader.lines.empty() || reader.lines[0] != std::to_string(children.server)) {
        std::fprintf(stderr, "sigwire_reliability: the server did not print its pid\n");
        return false;
    }

    for (int i = 0; i < s.competitors; i++) {
        pid_t const pid = spawn(s.others, spin);
        if (pid < 0) {
            std::fprintf(stderr, "sigwire_reliability: cannot start competitor %d\n", i);
            return false;
        }
        children.competitors.push_back(pid);
    }

    std::vector<std::string> sent;
    for (int i = 0; i < s.messages; i++) {
        if (s.competitors > 0 && monotonic::now() - start > case_budget)
            break;
        sent.push_back(message_text(case_no, i, s.bytes));
        auto const client_start = monotonic::now();
        pid_t const client =
            spawn_program(s.others, {SIGWIRE_CLIENT, std::to_string(children.server), sent.back()});
        int const status = client < 0 ? -1 : wait_child(client, client_limit(s.bytes));
        if (client > 0 && status < 0)
            end_child(client);
        result.client_seconds +=
            std::chrono::duration<double>(monotonic::now() - client_start).count();
        if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            result.client_failures++;
        // The pipe holds more than a case prints; reading between clients
        // keeps this program quiet while a client runs.
        reader.read_for(s.spaced ? spacing : std::chrono::milliseconds(0));
    }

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

    result.sent = static_cast<int>(sent.size());
    std::vector<std::string> const received(reader.lines.begin() + 1, reader.lines.end());
    match(sent, received, result);
    if (show_lines)
        print_lines(s.name, sent, received);
    result.seconds = std::chrono::duration<double>(monotonic::now() - start).count();
    return true;
}

std::string cpu_names(const cpu_list &cpus)
{
    std::string names;
    for (int cpu : cpus)
        names += (names.empty() ? "" : ",") + std::to_string(cpu);
    return names;
}

// The server goes to the last processor allowed: the first takes most of
// the machine's interrupts, and stalls a receiver there the longest.
std::vector<scenario> scenarios(const cpu_list &cpus)
{
    auto const n = static_cast<int>(cpus.size());
    cpu_list const server_cpu = {cpus.back()};
    cpu_list const pair = n >= 2 ? cpu_list{cpus[cpus.size() - 2], cpus.back()} : server_cpu;
    cpu_list const rest = n >= 2 ? cpu_list(cpus.begin(), cpus.end() - 1) : server_cpu;
    std::string const shared = n >= 2 ? ", 2 CPUs" : ", 1 CPU";
    std::vector<scenario> list;
    for (int competitors : {0, n, 2 * n})
        list.push_back({"200 B spaced, " + std::to_string(competitors) + " competitors" + shared,
                        200, 50, competitors, true, server_cpu, pair, competitors == 0 ? 1.0 : 0});
    list.push_back({"100 B back-to-back", 100, 40, 0, false, server_cpu, rest, 1.0});
    list.push_back({"1 KiB back-to-back", 1024, 15, 0, false, server_cpu, rest, 1.0});
    list.push_back({"4 KiB back-to-back", 4096, 5, 0, false, server_cpu, rest, 0});
    return list;
}

int measure(const std::string &only)
{
    cpu_list const cpus = allowed_cpus();
    if (cpus.empty()) {
        std::fprintf(stderr, "sigwire_reliability: cannot read the allowed processors\n");
        return 1;
    }
    std::vector<scenario> const list = scenarios(cpus);
    std::printf("%zu processors allowed (nproc)\n", cpus.size());
    if (cpus.size() == 1)
        std::printf("only one processor allowed: the server, the clients and the competitors "
                    "all run on CPU %d\n",
                    cpus[0]);
    else
        std::printf("competition cases: server on CPU %s, clients and competitors on CPUs %s\n"
                    "back-to-back cases: server on CPU %s, clients on CPUs %s\n",
                    cpu_names(list[0].server_cpu).c_str(), cpu_names(list[0].others).c_str(),
                    cpu_names(list[3].server_cpu).c_str(), cpu_names(list[3].others).c_str());
    std::fflush(stdout);

    std::vector<outcome> results(list.size());
    for (std::size_t i = 0; i < list.size(); i++) {
        if (list[i].name.find(only) == std::string::npos)
            continue;
        if (!run_case(i, list[i], results[i]))
            return 1;
        std::printf("  %-34s done in %.1f s\n", list[i].name.c_str(), results[i].seconds);
        std::fflush(stdout);
    }

    std::printf("\n%-34s %5s %7s %6s %6s %-7s %6s %7s %6s\n", "case", "sent", "intact", "rate",
                "goal", "", "stray", "failed", "pace");
    for (std::size_t i = 0; i < list.size(); i++) {
        if (list[i].name.find(only) == std::string::npos)
            continue;
        const outcome &r = results[i];
        double const rate = r.sent > 0 ? r.intact / static_cast<double>(r.sent) : 0;
        double const pace =
            r.sent > 0 ? r.client_seconds / r.sent / floor_seconds(list[i].bytes) : 0;
        std::printf("%-34s %5d %7d %6.3f", list[i].name.c_str(), r.sent, r.intact, rate);
        if (list[i].goal > 0)
            std::printf(" %6.2f %-7s", list[i].goal, rate >= list[i].goal ? "met" : "missed");
        else
            std::printf(" %6s %-7s", "-", "");
        std::printf(" %6d %7d %6.2f\n", r.other_lines, r.client_failures, pace);
    }
    std::printf("\nrate: intact / sent, the messages that came back as a line byte for byte\n"
                "stray: lines that are no message sent; failed: clients that did not exit 0\n"
                "pace: a client's mean wall time over 7 x (n + 1) x 300 us for n bytes\n"
                "goal: every message intact with no competition and for back-to-back clients "
                "up to 1 KiB;\nunder competition and at 4 KiB the rate is a measured figure\n");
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
