// The link's reliability and speed in both of the client's modes, side by
// side in one run: the plain link (SIGWIRE_MODE=plain: unmarked, nothing
// acknowledged) and the default mode, which finds our server acknowledging.
// Of the messages the real client sends to the real server: the share that
// arrive byte-exact, each exactly once, and the characters per second, a
// run's message bytes over its clients' wall time from start to exit, the
// median of three runs, as a ratio to the plain link's floor of one
// character per 7 x 300 us, 476 a second, and to the stop-and-wait peer, a
// ping-pong of one signal each way measured first; beside each, the signals
// the clients sent per bit printed (a send counter preloaded into them).
//
// Every case runs the server, its clients and any CPU-bound competitors on
// the same two processors: idle, messages one after another, and the same
// messages of eight-bit text, a run of each in turn, whose bits a second and
// signals a bit are set beside the seven-bit ones; two loads of
// competitors, messages spaced, each a trial of its own; many clients
// started at once. Each run has a server of its own. Then the crowds of
// hundreds of clients and the time of a session's bit beside a full line
// (crowd_rows.h).
//
// The server's output comes through a pipe: its pid, then a line a message.
// A plain message that stalls is ended after a pause and printed as it
// stands, so a damaged message is a wrong line; every message starts with
// its own number, and lines are matched to messages by content, never by
// position.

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
#include "crowd_rows.h"
#include "link_bench_support.h"
#include "ping_pong.h"
#include "sigwire.h"
#include "wire.h"

namespace {

constexpr int runs = 3;

// Longer than the server's resynchronisation pause, so that a stalled
// message has been printed before its run ends.
constexpr auto quiet_after_last = resync_pause * 5 / 2;

// Between the clients of a spaced case: longer than the resynchronisation
// pause, so that a plain message damaged by a lost bit does not damage the
// next.
constexpr auto spacing = resync_pause + std::chrono::milliseconds(50);

// A run stops starting clients past this, so that the whole benchmark stays
// within minutes however slow the plain clients become under competition.
constexpr std::chrono::seconds run_budget{12};

// The idle rate's goal over the ping-pong's.
constexpr double ping_pong_least = 0.85;

// The goal of the 8-bit idle row's bits a second over the 7-bit row's: the
// same cost a bit, within the noise of a run.
constexpr double eight_bit_least = 0.95;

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
    unsigned width;       // bits a character of its text: 7 for ASCII, 8 for eight-bit text
    bool beside_previous; // its runs alternate with the case before it
    int messages;
    int competitors;
    start_kind start;
    const char *goal;   // the default mode's, printed beside its figures
    double least_ratio; // the goal's rate over the floor; 0 for none
    double most_sends;  // the goal's signals sent a bit printed; 0 for none
};

// The client's modes compared: SIGWIRE_MODE=plain, and the variable unset.
struct client_mode {
    const char *name;
    const char *value; // nullptr: unset, the default mode
};
constexpr client_mode modes[] = {{"plain", "plain"}, {"default", nullptr}};
constexpr std::size_t mode_count = sizeof modes / sizeof modes[0];

// The plain mode refuses eight-bit text: the plain link carries seven bits.
bool runs_in(const scenario &s, const client_mode &mode)
{
    return s.width == bits_per_character || mode.value == nullptr;
}

struct outcome {
    int sent = 0;
    int intact = 0;
    int other_lines = 0;
    int client_failures = 0;
    long sends = 0;                 // signals the clients sent
    long questions = 0;             // of them, those that asked for eight bits
    long long server_cpu = 0;       // ns, through the clients of one after another
    long long client_cpu = 0;       // ns, the clients' own
    int measured_messages = 0;      // the messages those two cover
    std::vector<double> rates;      // each run's characters a second
    std::vector<s_ping_pong> peers; // the ping-pong measured before each idle run
};

// A client gives up on a silent server after give_up_after; a plain one
// under competition takes many times its floor.
std::chrono::milliseconds client_limit(std::size_t bytes)
{
    double const floor_seconds = std::chrono::duration<double>(least_send_time(bytes)).count();
    return std::chrono::milliseconds(10'000 + static_cast<long>(20'000 * floor_seconds));
}

// The case's competitors, ended on every way out of the case.
class competitors {
  public:
    std::vector<pid_t> pids;

    competitors() = default;
    competitors(const competitors &) = delete;
    competitors &operator=(const competitors &) = delete;
    ~competitors()
    {
        for (pid_t pid : pids)
            end_child(pid);
    }
};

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

bool start_competitors(const scenario &s, const cpu_list &cpus, competitors &running)
{
    for (int i = 0; i < s.competitors; i++) {
        pid_t const pid = spawn_program(cpus, {"/bin/sh", "-c", "while :; do :; done"});
        if (pid < 0) {
            std::fprintf(stderr, "sigwire_reliability: cannot start competitor %d\n", i);
            return false;
        }
        running.pids.push_back(pid);
    }
    return true;
}

// A finished client's share of the outcome.
void count_client(const s_client_run &client, outcome &result)
{
    if (!client.exited_zero())
        result.client_failures++;
    if (client.tally) {
        result.sends += client.tally->sends;
        result.questions += client.tally->questions;
    }
}

// Sends the run's messages; returns the clients' wall time, start to exit.
double send_messages(std::size_t case_no, const scenario &s, const cpu_list &cpus,
                     server_run &server, const tally_folder &folder, std::vector<std::string> &sent,
                     outcome &result)
{
    auto const start = monotonic::now();
    double client_seconds = 0;
    std::vector<s_client_run> at_once;
    for (int i = 0; i < s.messages; i++) {
        if (s.start != start_kind::at_once && monotonic::now() - start > run_budget)
            break;
        sent.push_back(s.width == bits_per_character ? message_text(case_no, i, s.bytes)
                                                     : eight_bit_text(case_no, i, s.bytes));
        long long const server_before = cpu_ns(server.pid);
        s_client_run client = start_client(cpus, server.pid, sent.back(), folder);
        if (s.start == start_kind::at_once) {
            at_once.push_back(client);
            continue;
        }
        finish_client(client, client_limit(s.bytes), folder);
        count_client(client, result);
        client_seconds += client.seconds();
        if (s.start == start_kind::one_after_another && client.cpu >= 0) {
            result.server_cpu += cpu_ns(server.pid) - server_before;
            result.client_cpu += client.cpu;
            result.measured_messages++;
        }
        // The pipe holds more than a run prints; reading between clients
        // keeps this program quiet while a client runs.
        server.reader.read_for(s.start == start_kind::spaced ? spacing
                                                             : std::chrono::milliseconds(0));
    }
    if (at_once.empty())
        return client_seconds;
    finish_crowd(at_once, start + client_limit(s.bytes) * 2, folder, server.reader);
    for (const s_client_run &client : at_once)
        count_client(client, result);
    return seconds_between(start, monotonic::now());
}

// One run of a case in mode, which the environment already holds: a server
// of its own, its competitors, its messages.
bool run_once(std::size_t case_no, const scenario &s, const client_mode &mode, const cpu_list &cpus,
              outcome &result)
{
    server_run server(cpus, nullptr);
    competitors running;
    tally_folder const folder;
    if (!server.started() || folder.path().empty() || !start_competitors(s, cpus, running))
        return false;

    std::vector<std::string> sent;
    double const client_seconds = send_messages(case_no, s, cpus, server, folder, sent, result);
    // Until every message is in, or the server has been silent for longer
    // than it takes to end a stalled message.
    server.read_until_printed(sent, quiet_after_last);
    server.end();

    std::vector<std::string> const received = server.messages();
    int const intact = intact_count(sent, received);
    result.sent += static_cast<int>(sent.size());
    result.intact += intact;
    result.other_lines += static_cast<int>(received.size()) - intact;
    result.rates.push_back(
        client_seconds > 0 ? static_cast<double>(sent.size() * s.bytes) / client_seconds : 0);
    if (show_lines)
        print_lines(s.name + ", " + mode.name + " mode", sent, received);
    return true;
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
    // The eight-bit row's goal is the idle row's at the same cost a bit:
    // eight bits a character, 7/8 of its characters a second.
    return {
        {"idle, 1000 B one after another" + on, 1000, 7, false, 3, 0, start_kind::one_after_another,
         ">= 10x, all intact, sig/b <= 1.02", 10, 1.02},
        {"idle, 1000 B of 8-bit text" + on, 1000, 8, true, 3, 0, start_kind::one_after_another,
         ">= 8.75x, all intact, sig/b <= 1.02", 8.75, 1.02},
        {"200 B, 15 competitors" + on, 200, 7, false, 10, 15, start_kind::spaced,
         ">= 1.5x, all intact, sig/b <= 1.2", 1.5, 1.2},
        {"200 B, 30 competitors" + on, 200, 7, false, 10, 30, start_kind::spaced, "all intact", 0,
         0},
        {"8 clients of 100 B at once" + on, 100, 7, false, 8, 0, start_kind::at_once,
         "all intact, each once", 0, 0},
        {"16 clients of 100 B at once" + on, 100, 7, false, 16, 0, start_kind::at_once,
         "all intact, each once", 0, 0},
    };
}

double sends_per_bit(const scenario &s, const outcome &r)
{
    auto const bits = static_cast<double>(r.intact) * static_cast<double>(s.bytes + 1) *
                      static_cast<double>(s.width);
    return bits > 0 ? static_cast<double>(r.sends) / bits : 0;
}

// Whether the default mode met the case's goal: every message intact, once,
// with every client's exit 0, the rate over the floor and the signals a bit
// where they are set.
bool goal_met(const scenario &s, const outcome &r)
{
    return r.sent > 0 && r.intact == r.sent && r.other_lines == 0 && r.client_failures == 0 &&
           median(r.rates) / floor_rate() >= s.least_ratio &&
           (s.most_sends == 0 || sends_per_bit(s, r) <= s.most_sends);
}

void print_figures(const scenario &s, const client_mode &mode, const outcome &r)
{
    if (!runs_in(s, mode)) {
        std::printf("  %-41s", "not run: the plain mode refuses it");
        return;
    }
    double const rate = median(r.rates);
    std::printf("  %7.0f %6.2f %4d/%-4d %3d %3d %6.3f", rate, rate / floor_rate(), r.intact, r.sent,
                r.other_lines, r.client_failures, sends_per_bit(s, r));
}

void print_table(const std::vector<scenario> &list,
                 const std::vector<std::vector<outcome>> &results, const std::vector<bool> &ran)
{
    std::printf("\n%-38s  %-41s  %-41s  %s\n", "", "plain (SIGWIRE_MODE=plain)",
                "default (acknowledged with our server)", "goal of the default mode");
    std::printf("%-38s", "case");
    for (std::size_t m = 0; m < mode_count; m++)
        std::printf("  %7s %6s %9s %3s %3s %6s", "chars/s", "x fl.", "intact", "str", "fai",
                    "sig/b");
    std::printf("\n");
    for (std::size_t i = 0; i < list.size(); i++) {
        if (!ran[i])
            continue;
        std::printf("%-38s", list[i].name.c_str());
        for (std::size_t m = 0; m < mode_count; m++)
            print_figures(list[i], modes[m], results[i][m]);
        std::printf("  %s: %s\n", list[i].goal,
                    goal_met(list[i], results[i][mode_count - 1]) ? "met" : "missed");
    }
    std::printf("\nchars/s: a run's message bytes over its clients' wall time, start to exit "
                "(at once: to the last exit),\n  the median of %d runs; x fl.: that over the "
                "plain link's floor, 1 / (7 x 300 us) = %.0f a second\n"
                "intact: messages that came back as a line byte for byte, over those sent, all "
                "runs\nstr: lines that are no message sent, or a message again; fai: clients "
                "that did not exit 0\nsig/b: signals the clients sent over the bits of the "
                "messages printed (the terminator's too; 8 a character\n  for 8-bit text, its "
                "questions among the signals)\nthe plain mode's figures are the plain link's, "
                "for comparison: they carry no goal; it refuses 8-bit text\n",
                runs, floor_rate());
}

// The idle case beside the ping-pong measured just before each of its runs:
// its rate over the ping-pong's (one round trip a bit, seven a character),
// and each end's processor time a message over a ping-pong end's for as many
// round trips; medians of the runs.
void print_against_ping_pong(const scenario &idle, const outcome &r)
{
    if (r.peers.size() != r.rates.size() || r.peers.empty() || r.measured_messages == 0)
        return;
    double const round_trips = static_cast<double>((idle.bytes + 1) * bits_per_character);
    std::vector<double> ratios;
    std::vector<double> pp_rates;
    std::vector<double> starter_cpu;
    std::vector<double> answerer_cpu;
    for (std::size_t run = 0; run < r.peers.size(); run++) {
        const s_ping_pong &pp = r.peers[run];
        double const pp_rate = 1e9 / (pp.round_trip_ns * static_cast<double>(bits_per_character));
        ratios.push_back(r.rates[run] / pp_rate);
        pp_rates.push_back(pp_rate);
        starter_cpu.push_back(pp.starter_cpu_ns);
        answerer_cpu.push_back(pp.answerer_cpu_ns);
    }
    double const ratio = median(ratios);
    double const per_message = 1.0 / r.measured_messages / round_trips;
    std::printf("\nthe ping-pong (two processes blocked in sigwaitinfo, one signal queued each "
                "way through a pidfd,\n  20,000 round trips before each idle run): %.2f x the "
                "plain floor (median)\n",
                median(pp_rates) / floor_rate());
    std::printf("%s, default mode: its rate / the ping-pong's just before: %.3f (median of %zu; "
                "goal >= %.2f: %s)\n  processor time a message / a ping-pong end's for its %.0f "
                "round trips: server %.2f, client %.2f\n",
                idle.name.c_str(), ratio, ratios.size(), ping_pong_least,
                ratio >= ping_pong_least ? "met" : "missed", round_trips,
                static_cast<double>(r.server_cpu) * per_message / median(answerer_cpu),
                static_cast<double>(r.client_cpu) * per_message / median(starter_cpu));
}

// The eight-bit idle row beside the seven-bit one of the same runs, both in
// the default mode: the bits a second of each run's 8-bit messages over the
// 7-bit ones' (message and terminator, 8 or 7 a character), the median of
// the runs; and each row's signals sent a bit delivered, questions included.
void print_against_seven_bit(const scenario &seven, const outcome &r7, const scenario &eight,
                             const outcome &r8)
{
    if (r7.rates.size() != r8.rates.size() || r7.rates.empty())
        return;
    std::vector<double> ratios;
    for (std::size_t run = 0; run < r7.rates.size(); run++)
        if (r7.rates[run] > 0)
            ratios.push_back(r8.rates[run] * eight.width / (r7.rates[run] * seven.width));
    if (ratios.empty())
        return;
    double const ratio = median(ratios);
    double const sends8 = sends_per_bit(eight, r8);
    std::printf("\n%s, default mode, against the 7-bit idle row of the same runs:\n  bits a "
                "second, 8-bit / 7-bit: %.3f (median of %zu; goal >= %.2f: %s)\n  signals sent "
                "a bit delivered: 8-bit %.4f, 7-bit %.4f (goal <= %.2f: %s); questions a "
                "message %.2f\n",
                eight.name.c_str(), ratio, ratios.size(), eight_bit_least,
                ratio >= eight_bit_least ? "met" : "missed", sends8, sends_per_bit(seven, r7),
                eight.most_sends, sends8 <= eight.most_sends ? "met" : "missed",
                r8.sent > 0 ? static_cast<double>(r8.questions) / r8.sent : 0.0);
}

// Runs case i and those that follow it beside it, a run of each in turn, so
// that what they are compared on meets the same machine.
bool run_group(const std::vector<scenario> &list, std::size_t i, std::size_t end,
               const cpu_list &pair, std::vector<std::vector<outcome>> &results)
{
    auto const start = monotonic::now();
    for (int run = 0; run < runs; run++) {
        for (std::size_t c = i; c < end; c++) {
            for (std::size_t m = 0; m < mode_count; m++) {
                if (!runs_in(list[c], modes[m]))
                    continue;
                if (!set_mode(modes[m])) {
                    std::fprintf(stderr, "sigwire_reliability: cannot set SIGWIRE_MODE\n");
                    return false;
                }
                bool const beside_peer = c == 0 && modes[m].value == nullptr;
                if (beside_peer)
                    results[c][m].peers.push_back(measure_ping_pong(pair));
                if (!run_once(c, list[c], modes[m], pair, results[c][m]))
                    return false;
            }
        }
    }
    std::printf("  %-38s done in %.1f s%s\n", list[i].name.c_str(),
                seconds_between(start, monotonic::now()),
                end > i + 1 ? ", with the rows beside it" : "");
    std::fflush(stdout);
    return true;
}

bool run_cases(const cpu_list &pair, const std::string &only)
{
    std::vector<scenario> const list = scenarios(pair);
    std::vector<std::vector<outcome>> results(list.size(), std::vector<outcome>(mode_count));
    std::vector<bool> ran(list.size(), false);
    for (std::size_t i = 0; i < list.size();) {
        // A case named runs with those it is beside.
        std::size_t end = i + 1;
        while (end < list.size() && list[end].beside_previous)
            end++;
        bool named = false;
        for (std::size_t c = i; c < end; c++)
            named = named || list[c].name.find(only) != std::string::npos;
        if (named) {
            if (!run_group(list, i, end, pair, results))
                return false;
            std::fill(ran.begin() + static_cast<long>(i), ran.begin() + static_cast<long>(end),
                      true);
        }
        i = end;
    }
    print_table(list, results, ran);
    if (ran[0]) {
        print_against_ping_pong(list[0], results[0][mode_count - 1]);
        print_against_seven_bit(list[0], results[0][mode_count - 1], list[1],
                                results[1][mode_count - 1]);
    }
    return set_mode(modes[mode_count - 1]);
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
    std::printf("%zu processors allowed (nproc); every case runs on CPUs %s\nserver %s\nclient "
                "%s\n",
                cpus.size(), cpu_names(pair).c_str(), programs.server.c_str(),
                programs.client.c_str());
    std::fflush(stdout);
    auto const start = monotonic::now();
    if (!run_cases(pair, only) || !run_crowds(pair, 100, only))
        return 1;
    if (std::string("line").find(only) != std::string::npos)
        run_line_cost(pair, measure_ping_pong(pair));
    std::printf("\nthe whole run: %.0f s\n", seconds_between(start, monotonic::now()));
    return 0;
}

} // namespace

// Options: --show-lines; --only=TEXT to run the cases whose name holds TEXT
// ("line" for the session beside a full line); --server=PATH and
// --client=PATH to measure other programs (another version's).
int main(int argc, char **argv)
{
    std::string only;
    for (int i = 1; i < argc; i++) {
        std::string const arg = argv[i];
        if (arg == "--show-lines") {
            show_lines = true;
        } else if (arg.rfind("--only=", 0) == 0) {
            only = arg.substr(7);
        } else if (arg.rfind("--server=", 0) == 0) {
            programs.server = arg.substr(9);
        } else if (arg.rfind("--client=", 0) == 0) {
            programs.client = arg.substr(9);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--show-lines] [--only=TEXT] [--server=PATH] "
                         "[--client=PATH]\n",
                         argv[0]);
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
