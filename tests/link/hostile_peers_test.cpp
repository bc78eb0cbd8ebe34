// The real programs among peers they cannot trust and limits they do not
// choose: a client of another user, a pid reused within the server's memory,
// a process that took over a sender's pid, targets the link's signals would
// end, and a server short of memory, descriptors, file size or queued
// signals. No client waits for ever, exit 0 means printed, and the server
// stays up unless its own job fails.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "child_processes.h"
#include "diagnostics.h"
#include "hostile_support.h"
#include "link_peers.h"
#include "link_test_support.h"
#include "sigwire.h"
#include "wire.h"

namespace {

using namespace std::string_literals;
using steady = std::chrono::steady_clock;

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string> &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// ---- Another user's server ----

// Root may signal the server, the server may not answer root: the root
// client gets no session and gives up; the server goes on serving its own
// user's clients, and says so at most once.
TEST(AnotherUsersServer, ARootClientGetsNoSessionAndTheServerGoesOn)
{
    std::optional<t_test_user> const user = test_user();
    if (!user)
        GTEST_SKIP() << "needs root, and useradd to make a second user";
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    std::unique_ptr<child_process> const server = start_server(as_user(*user), plan.receiver);
    ASSERT_NE(server, nullptr);
    child_process acknowledged(client_argv("acknowledged", server->pid(), "from root"));
    child_process automatic(client_argv("auto", server->pid(), "from root, auto"));
    EXPECT_EQ(acknowledged.wait_exit(client_bound), exit_failed);
    EXPECT_EQ(automatic.wait_exit(client_bound), exit_failed);
    EXPECT_TRUE(is_one_line(acknowledged.rest_of_err(), "client: "));

    for (const std::string &mode : {""s, "acknowledged"s}) {
        std::string const message = "from the server's own user, mode '" + mode + "'";
        child_process own(joined(as_user(*user), client_argv(mode, server->pid(), message)));
        EXPECT_EQ(own.wait_exit(message_bound), exit_sent) << own.rest_of_err();
        expect_printed(*server, message);
    }
    expect_nothing_more_printed(*server);
    server->stop();
    std::vector<std::string> const said = split_lines(server->rest_of_err());
    EXPECT_EQ(std::set<std::string>(said.begin(), said.end()).size(), said.size())
        << "a kind of failure said twice";
}

// ---- PID namespaces: pids reused, pid 1 ----

// The script's stderr lines that start with key, split into words.
std::vector<std::vector<std::string>> reports(const std::string &err, const std::string &key)
{
    std::vector<std::vector<std::string>> found;
    for (const std::string &line : split_lines(err)) {
        std::istringstream words(line);
        std::vector<std::string> report;
        for (std::string word; words >> word;)
            report.push_back(word);
        if (!report.empty() && report[0] == key)
            found.push_back(report);
    }
    return found;
}

// Starts the server in the background with its output in $dir/out, its pid
// in $s, and waits for its pid line. The scripts start every program of
// this build through the emulator that a cross build's tests name (none
// here).
constexpr char start_server_script[] = R"(
SIGWIRE_IDLE=$idle $SIGWIRE_TEST_EMULATOR "$server" > "$dir/out" &
s=$!
n=0
while [ ! -s "$dir/out" ]; do
    n=$((n + 1)); [ $n -lt 500 ] || exit 4; sleep 0.01
done
)";

// Every client but the first takes the pid the one before it had, the moment
// it is free: ns_last_pid says which pid the next fork takes.
constexpr char reuse_script[] = R"(
idle=$1 dir=$2 count=$3
echo 400 > /proc/sys/kernel/pid_max || exit 3
)"
                                "%START%"
                                R"(
i=0 last=
while [ $i -lt $count ]; do
    [ -z "$last" ] || echo $((last - 1)) > /proc/sys/kernel/ns_last_pid || exit 5
    mode=acknowledged; [ $((i % 2)) -eq 1 ] || mode=auto
    SIGWIRE_MODE=$mode $SIGWIRE_TEST_EMULATOR "$client" $s "reused pid, client $i" 2>/dev/null &
    last=$!
    wait $last
    echo "status $i $last $?" >&2
    i=$((i + 1))
done
kill $s; wait $s
cat "$dir/out"
)";

std::string with_server_start(std::string script)
{
    std::size_t const at = script.find("%START%");
    return script.replace(at, 7, start_server_script);
}

class PidReuse : public testing::TestWithParam<const char *> {};

constexpr int reusing_clients = 100;

// In every idle mode: a client is never answered from the memory of the
// finished message of the one that had its pid before.
TEST_P(PidReuse, ANewClientIsNeverAnsweredFromAnOldOnesMemory)
{
    if (std::string const why = why_no_pid_namespaces(); !why.empty())
        GTEST_SKIP() << why;
    scratch_directory const dir;
    std::unique_ptr<child_process> const run = in_pid_namespace(
        with_server_start(reuse_script), {GetParam(), dir.path(), std::to_string(reusing_clients)});
    ASSERT_EQ(run->wait_exit(milliseconds(90'000)), 0);
    std::vector<std::string> lines = split_lines(run->rest_of_out());
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin()); // the pid line
    std::vector<std::vector<std::string>> const statuses = reports(run->rest_of_err(), "status");
    ASSERT_EQ(statuses.size(), static_cast<std::size_t>(reusing_clients));
    int reused = 0;
    std::set<std::string> expected;
    for (std::size_t i = 0; i < statuses.size(); i++) {
        std::string const message = "reused pid, client " + std::to_string(i);
        expected.insert(message);
        int const status = std::stoi(statuses[i].at(3));
        SCOPED_TRACE(message + ", pid " + statuses[i].at(2) + ", exit " + statuses[i].at(3));
        EXPECT_TRUE(status == exit_sent || status == exit_failed);
        if (status == exit_sent) {
            EXPECT_EQ(count_of(lines, message), 1U) << "exit 0 promises the line printed once";
        } else {
            EXPECT_LE(count_of(lines, message), 1U);
        }
        if (i > 0 && statuses[i].at(2) == statuses[i - 1].at(2))
            reused++;
    }
    for (const std::string &line : lines)
        EXPECT_EQ(expected.count(line), 1U) << "printed: " << line;
    EXPECT_GE(reused, reusing_clients / 2) << "too few pids reused to tell";
}

INSTANTIATE_TEST_SUITE_P(EveryIdleMode, PidReuse, testing::Values("spin", "sleep"),
                         [](const testing::TestParamInfo<const char *> &param) {
                             return std::string(param.param);
                         });

// A client finishes; a sleep takes its pid; marks claiming that pid, of its
// finished message or of a new one, in both layouts, reach nobody: every
// reply goes through a pidfd checked live when it answers.
constexpr char takeover_script[] = R"(
dir=$1 last=$2 idle=spin
)"
                                   "%START%"
                                   R"(
$SIGWIRE_TEST_EMULATOR "$client" $s "gone before its pid was taken" 2>/dev/null &
c=$!
wait $c
echo "client $?" >&2
echo $((c - 1)) > /proc/sys/kernel/ns_last_pid || exit 5
sleep 100 &
z=$!
echo "taken $c $z" >&2
$SIGWIRE_TEST_EMULATOR "$forger" $s usr1:$z:first:*:0 usr2:$z:first:*:5 usr1:$z:first:*:$last \
    usr2:$z:bit:*:0 usr1:$z:bit:*:5 usr2:$z:bit:*:$last > /dev/null || echo "forger failed" >&2
sleep 0.5
kill -TERM $z; wait $z
echo "sleep $?" >&2
kill $s; wait $s
cat "$dir/out"
)";

TEST(PidTakenOver, MarksClaimingItReachNobody)
{
    if (std::string const why = why_no_pid_namespaces(); !why.empty())
        GTEST_SKIP() << why;
    std::string const message = "gone before its pid was taken";
    scratch_directory const dir;
    std::unique_ptr<child_process> const run = in_pid_namespace(
        with_server_start(takeover_script),
        {dir.path(), std::to_string(bits_per_character * (message.size() + 1) - 1)});
    ASSERT_EQ(run->wait_exit(milliseconds(30'000)), 0);
    std::string const err = run->rest_of_err();
    SCOPED_TRACE(err);
    std::vector<std::vector<std::string>> const client = reports(err, "client");
    std::vector<std::vector<std::string>> const taken = reports(err, "taken");
    std::vector<std::vector<std::string>> const sleep = reports(err, "sleep");
    ASSERT_EQ(client.size(), 1U);
    EXPECT_EQ(client[0].at(1), "0");
    ASSERT_EQ(taken.size(), 1U);
    EXPECT_EQ(taken[0].at(1), taken[0].at(2)) << "the sleep did not take the client's pid";
    ASSERT_EQ(sleep.size(), 1U);
    EXPECT_EQ(sleep[0].at(1), std::to_string(128 + SIGTERM)) << "the sleep was signalled";
    EXPECT_TRUE(reports(err, "forger").empty());
    std::vector<std::string> lines = split_lines(run->rest_of_out());
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());
    EXPECT_EQ(lines, std::vector<std::string>{message});
}

// ---- Targets the link's signals would end ----

struct s_target {
    const char *name;
    const char *mode;
};

class RefusedTarget : public testing::TestWithParam<s_target> {};

void PrintTo(const s_target &target, std::ostream *out)
{
    *out << target.name << ", mode '" << target.mode << "'";
}

// The pid of the first child of process parent, 0 until it has one.
pid_t first_child(pid_t parent)
{
    std::ifstream file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                       "/children");
    pid_t child = 0;
    file >> child;
    return child;
}

// Exit 2 at once, one line naming the pid, nothing sent: the target lives.
// "sleep": a mistyped pid; "ignoring": a sleep that ignores SIGUSR1 (and
// would die of the first SIGUSR2); "init": pid 1 of a PID namespace, a
// sleep, which the kernel keeps from every signal it does not catch.
TEST_P(RefusedTarget, ExitsTwoAndSendsNothing)
{
    s_target const target = GetParam();
    std::unique_ptr<child_process> process;
    std::vector<std::string> client;
    pid_t named = 0;
    pid_t watched = 0;
    if (target.name == "init"s) {
        if (std::string const why = why_no_pid_namespaces(); !why.empty())
            GTEST_SKIP() << why;
        process = in_pid_namespace("exec /bin/sleep 100", {});
        for (int look = 0; look < 1000 && watched == 0; look++) {
            watched = first_child(process->pid());
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_NE(watched, 0);
        named = 1;
        client = {"/usr/bin/nsenter", "-t", std::to_string(watched), "-p", "-m", "--"};
    } else {
        std::vector<std::string> argv{"/bin/sleep", "100"};
        if (target.name == "ignoring"s)
            argv = {"/bin/sh", "-c", "trap '' USR1; exec /bin/sleep 100"};
        process = std::make_unique<child_process>(argv);
        ASSERT_TRUE(wait_until_running(*process, "sleep"));
        named = process->pid();
        watched = named;
    }
    child_process sender(joined(client, client_argv(target.mode, named, "hi")));
    EXPECT_EQ(sender.wait_exit(line_timeout), exit_refused);
    std::string const err = sender.rest_of_err();
    EXPECT_TRUE(is_one_line(err, "client: ")) << err;
    EXPECT_NE(err.find(" " + std::to_string(named) + " "), std::string::npos)
        << "the line names the pid: " << err;
    std::ifstream comm("/proc/" + std::to_string(watched) + "/comm");
    std::string running;
    EXPECT_TRUE(std::getline(comm, running) && running == "sleep");
    EXPECT_EQ(process->wait_exit(milliseconds(200)), std::nullopt) << "the target was ended";
}

std::vector<s_target> every_target_and_mode()
{
    std::vector<s_target> all;
    for (const char *name : {"sleep", "ignoring", "init"})
        for (const char *mode : {"", "auto", "acknowledged", "plain"})
            all.push_back({name, mode});
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, RefusedTarget, testing::ValuesIn(every_target_and_mode()),
                         [](const testing::TestParamInfo<s_target> &param) {
                             return std::string(param.param.name) + "_" +
                                    (param.param.mode[0] == '\0' ? "default" : param.param.mode);
                         });

// ---- The server's limits ----

// The server's data size now, from /proc, in bytes.
rlim_t data_size(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmData:", 0) == 0)
            return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    return 0;
}

// Sets the soft limit alone: the hard one stays, so that the test may raise
// the soft one again without CAP_SYS_RESOURCE.
bool set_soft_limit(pid_t pid, __rlimit_resource resource, rlim_t limit)
{
    rlimit now{};
    if (prlimit(pid, resource, nullptr, &now) != 0)
        return false;
    now.rlim_cur = std::min(limit, now.rlim_max);
    return prlimit(pid, resource, &now, nullptr) == 0;
}

// The sanitizers' options as the tests run with, and one more.
std::string asan_options_with(const std::string &option)
{
    const char *const now = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS="s + (now != nullptr && *now != '\0' ? now + ":"s : ""s) + option;
}

// No room left for the data of the server: its text cannot grow. The
// allocator keeps no slack (top_pad 0) and returns null rather than abort
// under AddressSanitizer. The client is refused, says why, and exits 1; with
// room again, the next message is printed.
TEST(ServerLimits, AMessageTheServerCannotHoldIsRefusedAndTheClientSaysWhy)
{
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    std::unique_ptr<child_process> const server =
        start_server({"/usr/bin/env", "GLIBC_TUNABLES=glibc.malloc.top_pad=0",
                      asan_options_with("allocator_may_return_null=1")},
                     plan.receiver);
    ASSERT_NE(server, nullptr);
    rlim_t const now = data_size(server->pid());
    ASSERT_GT(now, 0U);
    ASSERT_TRUE(set_soft_limit(server->pid(), RLIMIT_DATA, now));
    child_process refused(client_argv("", server->pid(), std::string(20'000, 'm')));
    auto const started = steady::now();
    EXPECT_EQ(refused.wait_exit(client_bound), exit_failed);
    std::string const err = refused.rest_of_err();
    EXPECT_TRUE(is_one_line(err, "client: ")) << err;
    EXPECT_NE(err.find("could not take the message"), std::string::npos) << err;
    std::cout << "refused after "
              << std::chrono::duration_cast<milliseconds>(steady::now() - started).count()
              << " ms\n";

    ASSERT_TRUE(set_soft_limit(server->pid(), RLIMIT_DATA, RLIM_INFINITY));
    child_process next(client_argv("", server->pid(), "with room again"));
    EXPECT_EQ(next.wait_exit(message_bound), exit_sent);
    expect_printed(*server, "with room again");
    expect_nothing_more_printed(*server);
}

// Clients one after another, each waited for, to a server limited to
// descriptors; their exits.
std::vector<std::optional<int>> clients_in_turn(child_process &server, int clients)
{
    std::vector<std::optional<int>> statuses;
    for (int i = 0; i < clients; i++) {
        child_process client(client_argv("", server.pid(), "in turn " + std::to_string(i)));
        statuses.push_back(client.wait_exit(client_bound));
    }
    return statuses;
}

// Five descriptors: the standard three, one for a session's pidfd, one for
// the check of its sender. A finished sender's pidfd must be let go once it
// has exited, in the default idle mode too, or the next session has none.
TEST(ServerLimits, OneDescriptorForASessionAndOneForItsCheckServeEveryClient)
{
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    std::unique_ptr<child_process> const server =
        start_server({"/usr/bin/prlimit", "--nofile=5", "--"}, plan.receiver);
    ASSERT_NE(server, nullptr);
    constexpr int clients = 20;
    std::vector<std::optional<int>> const statuses = clients_in_turn(*server, clients);
    std::vector<std::string> const lines = lines_until_quiet(*server, resync_pause * 2);
    for (int i = 0; i < clients; i++) {
        EXPECT_EQ(statuses[static_cast<std::size_t>(i)], exit_sent) << "client " << i;
        EXPECT_EQ(count_of(lines, "in turn " + std::to_string(i)), 1U) << "client " << i;
    }
}

// Four descriptors leave none for the check beside a session's pidfd: what
// the server does then is reported, and whatever it is, no client is told
// a line was printed that was not.
TEST(ServerLimits, FourDescriptorsNeverMakeAnExitZeroUnprinted)
{
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    std::unique_ptr<child_process> const server =
        start_server({"/usr/bin/prlimit", "--nofile=4", "--"}, plan.receiver);
    ASSERT_NE(server, nullptr);
    constexpr int clients = 2;
    std::vector<std::optional<int>> const statuses = clients_in_turn(*server, clients);
    std::vector<std::string> const lines = lines_until_quiet(*server, resync_pause * 2);
    std::map<std::string, int> outcomes;
    for (int i = 0; i < clients; i++) {
        std::optional<int> const status = statuses[static_cast<std::size_t>(i)];
        std::size_t const printed = count_of(lines, "in turn " + std::to_string(i));
        outcomes[(status ? "exit " + std::to_string(*status) : "killed"s) + ", printed " +
                 std::to_string(printed)]++;
        EXPECT_TRUE(status == exit_sent || status == exit_failed) << "client " << i;
        if (status == exit_sent) {
            EXPECT_EQ(printed, 1U) << "client " << i;
        }
    }
    for (const auto &[outcome, count] : outcomes)
        std::cout << "four descriptors: " << count << " of " << clients << " clients " << outcome
                  << "\n";
}

// Whether the child pid has not exited yet; it is not reaped.
bool still_running(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Waits a second at most until pid has held count descriptors at every look
// for 20 ms: a count it only passes through is not taken for one it stays
// at (a sender's check holds the pidfd, then a file of /proc beside it).
bool holds_descriptors(pid_t pid, int count)
{
    constexpr int steady_looks = 20; // a millisecond apart
    int held_for = 0;
    for (int look = 0; look < 1000 && held_for < steady_looks; look++) {
        held_for = descriptors_held(pid) == count ? held_for + 1 : 0;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return held_for == steady_looks;
}

// Descriptors that run out are a resource failure, never a sender's exit:
// the live session keeps its pidfd and goes on to its line, and the bits of
// a sender that cannot have one go unanswered, the new session's bit 0
// included, until its repeats find a descriptor. It is said once.
TEST(ServerLimits, DescriptorsRunningOutEndNoSessionAndLeaveBitsUnanswered)
{
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    std::unique_ptr<child_process> const server = start_server({}, plan.receiver);
    ASSERT_NE(server, nullptr);
    int const idle = descriptors_held(server->pid());
    ASSERT_GT(idle, 0);
    std::string const long_message(2000, 'd');
    child_process first(client_argv("acknowledged", server->pid(), long_message));
    ASSERT_TRUE(holds_descriptors(server->pid(), idle + 1)) << "no session opened";
    // No descriptor beyond the session's pidfd.
    ASSERT_TRUE(set_soft_limit(server->pid(), RLIMIT_NOFILE, static_cast<rlim_t>(idle + 1)));
    child_process second(client_argv("acknowledged", server->pid(), "after the long one"));
    EXPECT_EQ(first.wait_exit(message_bound), exit_sent) << first.rest_of_err();
    expect_printed(*server, long_message);
    // The first's pidfd let go at its exit: one descriptor, and none for the
    // check of the second.
    ASSERT_TRUE(holds_descriptors(server->pid(), idle)) << "the first's pidfd is still held";
    std::this_thread::sleep_for(resync_pause * 2);
    EXPECT_TRUE(still_running(second.pid())) << "the second gave up";
    ASSERT_TRUE(set_soft_limit(server->pid(), RLIMIT_NOFILE, RLIM_INFINITY));
    EXPECT_EQ(second.wait_exit(message_bound), exit_sent) << second.rest_of_err();
    expect_printed(*server, "after the long one");
    expect_nothing_more_printed(*server);
    server->stop();
    EXPECT_EQ(server->rest_of_err(),
              "server: cannot answer a sender: Too many open files (said once)\n");
}

// A line over the file size limit: the write fails with EFBIG instead of
// SIGXFSZ killing the server; it says so once and exits 1, its own job
// having failed, and the client sees it gone.
TEST(ServerLimits, AFileSizeLimitEndsTheServerWithOneLine)
{
    scratch_directory const dir;
    std::string const out = dir.path() + "/out";
    child_process server({"/bin/sh", "-c", "exec /usr/bin/prlimit --fsize=1024 -- \"$0\" > \"$1\"",
                          server_path, out});
    std::string pid_line;
    for (int look = 0; look < 5000 && pid_line.empty(); look++) {
        std::ifstream file(out);
        std::getline(file, pid_line);
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(pid_line, std::to_string(server.pid()));
    child_process sender(client_argv("", server.pid(), std::string(2000, 'f')));
    EXPECT_EQ(sender.wait_exit(client_bound), exit_failed);
    EXPECT_TRUE(is_one_line(sender.rest_of_err(), "client: "));
    EXPECT_EQ(server.wait_exit(line_timeout), exit_failed);
    std::string const err = server.rest_of_err();
    EXPECT_TRUE(is_one_line(err, "server: ")) << err;
}

// The user's queued signals used up by another process of that user: every
// mark reaches the server without its value, as SI_USER from pid 0. None is
// taken for a plain bit: nothing is printed that nobody sent; each client's
// line is printed, or it exits 1.
TEST(ServerLimits, AUsedUpQueuedSignalLimitPrintsNothingNobodySent)
{
    std::optional<t_test_user> const user = test_user();
    if (!user)
        GTEST_SKIP() << "needs root, and useradd to make a user whose signals nothing else uses";
    constexpr int held = 8;
    child_process holder(joined(as_user(*user), {forger_path, "hold", std::to_string(held)}));
    ASSERT_EQ(holder.read_line(line_timeout), "holding " + std::to_string(held) + "\n");
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    // The limit is set before the server becomes the user: root may lower
    // its own, and none of another user's without CAP_SYS_RESOURCE.
    std::unique_ptr<child_process> const server = start_server(
        joined({"/usr/bin/prlimit", "--sigpending=" + std::to_string(held), "--"}, as_user(*user)),
        plan.receiver);
    ASSERT_NE(server, nullptr);

    std::vector<std::string> messages;
    std::vector<std::unique_ptr<child_process>> clients;
    for (const std::string &mode : {"acknowledged"s, "auto"s}) {
        messages.push_back("queued without room, mode " + mode);
        clients.push_back(std::make_unique<child_process>(
            joined(as_user(*user), client_argv(mode, server->pid(), messages.back()))));
    }
    std::vector<std::optional<int>> statuses;
    for (std::unique_ptr<child_process> &client : clients)
        statuses.push_back(client->wait_exit(client_bound));
    std::vector<std::string> const lines = lines_until_quiet(*server, resync_pause * 2);
    for (std::size_t i = 0; i < clients.size(); i++) {
        SCOPED_TRACE(messages[i]);
        ASSERT_TRUE(statuses[i] == exit_sent || statuses[i] == exit_failed);
        EXPECT_EQ(count_of(lines, messages[i]) == 1, statuses[i] == exit_sent);
        EXPECT_LE(count_of(lines, messages[i]), 1U);
    }
    for (const std::string &line : lines)
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << "printed: " << line;
}

} // namespace
