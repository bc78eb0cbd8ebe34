// The server's waiting line between real processes: clients that find a
// session taken wait their turn and are served in the order they were
// heard, a waiter that exits or is stopped at its turn holds nobody up, and
// a line out of descriptors falls back to busy and back-off. A scripted
// first-layout sender holds the session open for as long as each test needs
// (the server never puts such a sender in line), so that every client here
// is heard while a session runs, and nothing is timed: the test waits for
// what the server holds, read from /proc, before each next step.

#include <sys/resource.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "child_processes.h"
#include "diagnostics.h"
#include "hostile_support.h"
#include "line_support.h"
#include "link_test_support.h"
#include "sigwire.h"

#include <gtest/gtest.h>

namespace {

// The server on a processor of its own; this process and its clients on
// the others.
std::unique_ptr<child_process> start_pinned_server(const std::vector<std::string> &wrapper = {})
{
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    return start_server(wrapper, plan.receiver);
}

std::string message_of(int client)
{
    return "waiter " + std::to_string(client);
}

// Starts count clients, each once the one before holds a place: the server
// holds its pidfd while the holder's session runs.
std::vector<std::unique_ptr<child_process>> join_in_turn(pid_t server, session_holder &holder,
                                                         int count)
{
    std::vector<std::unique_ptr<child_process>> clients;
    for (int i = 0; i < count; i++) {
        clients.push_back(start_line_client(server, message_of(i)));
        pid_t const pid = clients.back()->pid();
        EXPECT_TRUE(holder.hold_until([&] { return holds_pidfd_of(server, pid); }))
            << "waiter " << i << " was given no place in line";
    }
    return clients;
}

// The server's lines until it has been quiet for twice the resync pause,
// once count of them have come or hang_bound has passed.
std::vector<std::string> lines_printed(child_process &server, std::size_t count)
{
    std::vector<std::string> lines;
    std::string line;
    auto const deadline = std::chrono::steady_clock::now() + hang_bound;
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        line += server.read_line(line_timeout);
        if (line.empty() || line.back() != '\n')
            continue;
        line.pop_back();
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty())
        lines.push_back(line);
    std::vector<std::string> const rest = lines_until_quiet(server, resync_pause * 2);
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// Clients heard one after another while a session runs are printed in that
// order once it ends, each once, and every one exits 0.
TEST(WaitingLine, WaitersAreServedInTheOrderTheyWereHeard)
{
    std::unique_ptr<child_process> const server = start_pinned_server();
    ASSERT_NE(server, nullptr);
    session_holder holder(server->pid(), "held");
    ASSERT_TRUE(holder.open());
    constexpr int waiters = 4;
    std::vector<std::unique_ptr<child_process>> clients =
        join_in_turn(server->pid(), holder, waiters);
    ASSERT_TRUE(holder.finish());
    for (int i = 0; i < waiters; i++)
        EXPECT_EQ(clients[static_cast<std::size_t>(i)]->wait_exit(message_bound), exit_sent)
            << "waiter " << i;
    std::vector<std::string> expected{holder.text()};
    for (int i = 0; i < waiters; i++)
        expected.push_back(message_of(i));
    EXPECT_EQ(lines_printed(*server, expected.size()), expected);
}

// A waiter that exits leaves the line at once: the server lets its pidfd go
// while the session still runs, and the next waiter is served after the
// session.
TEST(WaitingLine, AWaiterThatExitsLeavesTheLineAndTheNextIsServed)
{
    std::unique_ptr<child_process> const server = start_pinned_server();
    ASSERT_NE(server, nullptr);
    session_holder holder(server->pid(), "held");
    ASSERT_TRUE(holder.open());
    std::vector<std::unique_ptr<child_process>> clients = join_in_turn(server->pid(), holder, 2);
    pid_t const leaving = clients[0]->pid();
    clients[0]->stop();
    EXPECT_TRUE(holder.hold_until([&] { return !holds_pidfd_of(server->pid(), leaving); }))
        << "the server still holds the pidfd of a waiter that exited";
    ASSERT_TRUE(holder.finish());
    EXPECT_EQ(clients[1]->wait_exit(message_bound), exit_sent);
    EXPECT_EQ(lines_printed(*server, 2), (std::vector<std::string>{holder.text(), message_of(1)}));
}

// A bit 0 that claims a process the server may not answer (a sleep, which
// blocks neither user signal) gives it no place: nothing is sent to it, no
// place is kept for nobody, and the waiter after it is served.
TEST(WaitingLine, ASenderTheServerMayNotAnswerIsGivenNoPlace)
{
    std::unique_ptr<child_process> const server = start_pinned_server();
    ASSERT_NE(server, nullptr);
    session_holder holder(server->pid(), "held");
    ASSERT_TRUE(holder.open());
    child_process sleeper({"/bin/sleep", "100"});
    ASSERT_TRUE(wait_until_running(sleeper, "sleep"));
    std::string const claim = std::to_string(sleeper.pid());
    ASSERT_TRUE(forge(server->pid(), {"usr2:" + claim + ":bit:*:0"}));
    std::vector<std::unique_ptr<child_process>> clients = join_in_turn(server->pid(), holder, 1);
    ASSERT_TRUE(holder.finish());
    EXPECT_EQ(clients[0]->wait_exit(message_bound), exit_sent);
    EXPECT_EQ(lines_printed(*server, 2), (std::vector<std::string>{holder.text(), message_of(0)}));
    EXPECT_EQ(sleeper.wait_exit(milliseconds(0)), std::nullopt) << "the sleep was ended";
    server->stop();
    std::string const err = server->rest_of_err();
    EXPECT_EQ(err.find("Bad file descriptor"), std::string::npos) << err;
}

// The head of the line stopped when its turn comes loses it: the server
// lets it go, the next waiters are served, and once it goes on it is either
// served (exit 0, printed once, after them) or exits 1 saying why, printed
// never.
TEST(WaitingLine, AWaiterStoppedAtItsTurnLosesItAndTheRestAreServed)
{
    std::unique_ptr<child_process> const server = start_pinned_server();
    ASSERT_NE(server, nullptr);
    session_holder holder(server->pid(), "held");
    ASSERT_TRUE(holder.open());
    std::vector<std::unique_ptr<child_process>> clients = join_in_turn(server->pid(), holder, 3);
    child_process &stopped = *clients[0];
    stopped.pause_until_resumed();
    ASSERT_TRUE(holder.finish());
    for (std::size_t i = 1; i < clients.size(); i++)
        EXPECT_EQ(clients[i]->wait_exit(message_bound), exit_sent) << "waiter " << i;
    EXPECT_TRUE(eventually([&] { return !holds_pidfd_of(server->pid(), stopped.pid()); }))
        << "the stopped waiter kept its place";
    std::vector<std::string> lines = lines_printed(*server, 3);
    EXPECT_EQ(lines, (std::vector<std::string>{holder.text(), message_of(1), message_of(2)}));

    stopped.resume();
    std::optional<int> const status = stopped.wait_exit(message_bound);
    std::vector<std::string> const later = lines_until_quiet(*server, resync_pause * 2);
    lines.insert(lines.end(), later.begin(), later.end());
    std::size_t const printed = count_of(lines, message_of(0));
    ASSERT_TRUE(status == exit_sent || status == exit_failed) << "exit " << status.value_or(-1);
    if (status == exit_sent) {
        EXPECT_EQ(printed, 1U);
        EXPECT_EQ(lines.back(), message_of(0)) << "served after those who kept their turn";
    } else {
        EXPECT_EQ(printed, 0U);
        std::string const err = stopped.rest_of_err();
        EXPECT_TRUE(is_one_line(err, "client: ")) << err;
    }
    std::cout << "the stopped waiter, resumed: exit " << *status << ", printed " << printed << "\n";
}

// ---- A line out of room ----

// Clients beyond the line's room, started while it is full and the session
// runs: they are answered busy or not at all, back off or repeat, and come
// again; once the session ends every message is printed exactly once and
// every client exits 0. How the room runs out is the case's.
struct s_full_line_case {
    const char *name;
    // The server's start: a wrapper before it.
    std::vector<std::string> wrapper;
    // The waiters that join first, one after another.
    int in_line;
    // Run once they hold their places; false when it could not be done.
    bool (*narrow)(pid_t server);
    // How many of the clients started next may still find a place.
    int places_left;
};
using t_full_line_case = s_full_line_case;

bool leave_as_started(pid_t /*server*/)
{
    return true;
}

// Two descriptors more than the server holds: a waiter's pidfd and the look
// at its dispositions once, then every open fails with EMFILE.
bool lower_to_two_more(pid_t server)
{
    rlimit limit{};
    if (prlimit(server, RLIMIT_NOFILE, nullptr, &limit) != 0)
        return false;
    int const held = descriptors_held(server);
    limit.rlim_cur = static_cast<rlim_t>(held) + 2;
    return held > 0 && prlimit(server, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

class FullLine : public testing::TestWithParam<t_full_line_case> {};

TEST_P(FullLine, FallsBackToBusyAndBackOffAndPrintsEveryMessageOnce)
{
    const t_full_line_case &c = GetParam();
    std::unique_ptr<child_process> const server = start_pinned_server(c.wrapper);
    ASSERT_NE(server, nullptr);
    session_holder holder(server->pid(), "held");
    ASSERT_TRUE(holder.open());
    std::vector<std::unique_ptr<child_process>> clients =
        join_in_turn(server->pid(), holder, c.in_line);
    ASSERT_TRUE(c.narrow(server->pid()));
    int const held_when_full = pidfds_held(server->pid());
    constexpr int beyond = 3;
    for (int i = c.in_line; i < c.in_line + beyond; i++) {
        clients.push_back(start_line_client(server->pid(), message_of(i)));
        EXPECT_TRUE(wait_until_running(*clients.back(), "client")) << "client " << i;
    }
    // The session runs on a while they knock. Beyond its places the server
    // holds at most one pidfd more, a busy reply's, and only while it sends.
    int most_held = held_when_full;
    int looks = 0;
    EXPECT_TRUE(holder.hold_until([&] {
        most_held = std::max(most_held, pidfds_held(server->pid()));
        return ++looks >= 200;
    }));
    EXPECT_LE(most_held, held_when_full + c.places_left + 1) << "the line grew past its room";
    ASSERT_TRUE(holder.finish());

    for (std::size_t i = 0; i < clients.size(); i++)
        EXPECT_EQ(clients[i]->wait_exit(message_bound), exit_sent) << "client " << i;
    std::vector<std::string> const lines = lines_printed(*server, clients.size() + 1);
    EXPECT_EQ(count_of(lines, holder.text()), 1U);
    for (std::size_t i = 0; i < clients.size(); i++)
        EXPECT_EQ(count_of(lines, message_of(static_cast<int>(i))), 1U) << "client " << i;
    EXPECT_EQ(lines.size(), clients.size() + 1);
}

// Ten descriptors from the start: the server's reserve of seven, the
// session's pidfd and two places in line. Or descriptors running out while
// the line has a waiter: one place more, then no pidfd can be opened.
INSTANTIATE_TEST_SUITE_P(
    WaitingLine, FullLine,
    testing::Values(t_full_line_case{"LimitedFromTheStart",
                                     {"/usr/bin/prlimit", "--nofile=10", "--"},
                                     2,
                                     leave_as_started,
                                     0},
                    t_full_line_case{"DescriptorsRunningOut", {}, 1, lower_to_two_more, 1}),
    [](const testing::TestParamInfo<t_full_line_case> &param) { return param.param.name; });

} // namespace
