// The real client facing a receiver that shows our server's mark: it speaks
// the second layout, its default mode is the acknowledged one (no probe, no
// fall-back), and each way such a receiver can answer ends as the client's
// rules say. The receiver is scripted (marked_server.cpp), so that every
// answer is the one the test asks for.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ack_link.h"
#include "child_process.h"
#include "diagnostics.h"
#include "link_peers.h"
#include "link_test_support.h"
#include "sigwire.h"
#include "wire.h"

namespace {

using namespace std::string_literals;
using steady = std::chrono::steady_clock;

const char *const marked_server_path = SIGWIRE_MARKED_SERVER;

// Far more than give_up_after, however slow the build.
constexpr milliseconds client_timeout{give_up_after * 3};

class FacingOurServersMark : public testing::Test {
  protected:
    void start(const std::string &script)
    {
        processor_plan const plan = plan_processors();
        pin_self(plan.others);
        server = std::make_unique<child_process>(
            std::vector<std::string>{marked_server_path, script}, plan.receiver);
        ASSERT_EQ(server->read_line(line_timeout), std::to_string(server->pid()) + "\n");
    }

    // Sends text with the default mode and expects the scripted server to
    // have put the client in line, and then to print text after its exit 0.
    void expect_printed_after_waiting(const std::string &text)
    {
        child_process client(client_argv("", server->pid(), text));
        EXPECT_EQ(client.wait_exit(client_timeout), exit_sent);
        EXPECT_EQ(client.rest_of_err(), "");
        EXPECT_EQ(server->read_line(line_timeout), "waiting\n");
        EXPECT_EQ(server->read_line(line_timeout), text + "\n");
    }

    std::unique_ptr<child_process> server;
};

// The processor time pid has used, user and system, from its /proc stat.
std::chrono::microseconds processor_time(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    // After the name: state, then fields 4 to 13, then utime and stime.
    for (int i = 3; i <= 13; i++)
        fields >> field;
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    long const ticks = sysconf(_SC_CLK_TCK);
    return std::chrono::microseconds{(user + system) * 1000000 / (ticks > 0 ? ticks : 100)};
}

// Every mode that marks its bits marks them in the second layout, and exits
// 0 once the line is printed; no bit arrives in another form.
TEST_F(FacingOurServersMark, TheClientSpeaksTheSecondLayout)
{
    start("ack");
    for (const std::string &mode : {""s, "auto"s, "acknowledged"s}) {
        SCOPED_TRACE("SIGWIRE_MODE=" + mode);
        std::string const message = "second layout, " + mode;
        child_process client(client_argv(mode, server->pid(), message));
        EXPECT_EQ(client.wait_exit(client_timeout), exit_sent);
        EXPECT_EQ(client.rest_of_err(), "");
        EXPECT_EQ(server->read_line(line_timeout), message + "\n");
    }
    EXPECT_EQ(server->read_out(1, resync_pause), "") << "nothing unexpected came";
}

// SIGWIRE_MODE=plain is the plain link whatever the receiver shows: seven
// unmarked signals (si_code SI_USER) for the empty message, and exit 0.
TEST_F(FacingOurServersMark, ThePlainModeStaysPlain)
{
    start("silent");
    child_process client(client_argv("plain", server->pid(), ""));
    EXPECT_EQ(client.wait_exit(client_timeout), exit_sent);
    EXPECT_EQ(client.rest_of_err(), "");
    std::string expected;
    for (std::uint32_t k = 0; k < bits_per_character; k++)
        expected += "unexpected " + std::to_string(SI_USER) + " 0\n";
    EXPECT_EQ(server->read_out(expected.size(), line_timeout), expected);
    EXPECT_EQ(server->read_out(1, resync_pause), "") << "nothing more came";
}

// The default mode does not fall back to plain pacing: facing a receiver
// that shows the mark and never answers, it repeats bit 0, marked, until
// give_up_after has passed.
TEST_F(FacingOurServersMark, TheDefaultModeNeverFallsBack)
{
    start("silent");
    auto const started = steady::now();
    child_process client(client_argv("", server->pid(), "never"));
    EXPECT_EQ(client.wait_exit(client_timeout), exit_failed);
    EXPECT_GE(steady::now() - started, give_up_after);
    EXPECT_EQ(client.rest_of_err(), "client: no reply came for 5 s; the message may "
                                    "or may not have been printed\n");
    std::string const seen = server->read_out(100000, resync_pause);
    EXPECT_GE(std::count(seen.begin(), seen.end(), '\n'), 2) << seen;
    EXPECT_EQ(seen.find_first_not_of("0\n"), std::string::npos) << seen;
}

// Busy is not progress: a client answered only busy gives up after
// give_up_after, and says that nothing was printed.
TEST_F(FacingOurServersMark, OnlyBusyEndsTheClientAfterGiveUpAfter)
{
    start("busy");
    auto const started = steady::now();
    child_process client(client_argv("", server->pid(), "busy"));
    EXPECT_EQ(client.wait_exit(client_timeout), exit_failed);
    EXPECT_GE(steady::now() - started, give_up_after);
    EXPECT_EQ(client.rest_of_err(),
              "client: the server was busy with other senders for 5 s; nothing was printed\n");
    EXPECT_EQ(server->read_out(1, resync_pause), "");
}

// A server that cannot hold the message refuses it: the client exits 1 at
// once, without trying again.
TEST_F(FacingOurServersMark, ARefusalEndsTheClientAtOnce)
{
    start("refuse");
    auto const started = steady::now();
    child_process client(client_argv("acknowledged", server->pid(), "refused"));
    EXPECT_EQ(client.wait_exit(client_timeout), exit_failed);
    EXPECT_LT(steady::now() - started, give_up_after);
    EXPECT_EQ(client.rest_of_err(), "client: the server could not take the message (out of "
                                    "memory); nothing was printed\n");
    EXPECT_EQ(server->read_out(1, resync_pause), "");
}

// A client told wait sends nothing more and sleeps: the keep-alives carry it
// past give_up_after, and only its call brings bit 0 again, and the message.
TEST_F(FacingOurServersMark, AWaiterSleepsUntilItsCallThenSends)
{
    start("line");
    child_process client(client_argv("", server->pid(), "served in turn"));
    ASSERT_EQ(server->read_line(line_timeout), "waiting\n");
    auto const told = steady::now();
    std::chrono::microseconds const before = processor_time(client.pid());
    ASSERT_EQ(server->read_line(line_timeout + give_up_after * 2), "calling, 0 heard in line\n");
    std::chrono::microseconds const used = processor_time(client.pid()) - before;
    auto const stay = steady::now() - told;
    EXPECT_GT(stay, give_up_after);
    // A waiter that spun would use the whole stay; one that sleeps, a
    // fraction of a percent.
    EXPECT_LT(used * 20, stay) << used.count() << " us of processor time";
    EXPECT_EQ(client.wait_exit(client_timeout), exit_sent);
    EXPECT_EQ(client.rest_of_err(), "");
    EXPECT_EQ(server->read_line(line_timeout), "served in turn\n");
}

// A waiter that hears nothing for give_up_after exits 1, saying it waited
// in line and nothing was printed; after its first bit it sent only bit 0
// again, once every line_quiet.
TEST_F(FacingOurServersMark, SilenceInLineEndsTheWaiterAfterGiveUpAfter)
{
    start("line-silent");
    auto const started = steady::now();
    child_process client(client_argv("", server->pid(), "forgotten"));
    EXPECT_EQ(client.wait_exit(client_timeout), exit_failed);
    EXPECT_GE(steady::now() - started, give_up_after);
    EXPECT_EQ(client.rest_of_err(), "client: no word from the server for 5 s while waiting in "
                                    "line; nothing was printed\n");
    EXPECT_EQ(server->read_out(100, resync_pause), "waiting\n0\n0\n0\n0\n");
}

// A waiter whose call and first ack were lost (a stale reply pending on
// SIGUSR1 hides both) sends bit 0 again once line_quiet has passed without
// a word, and its session goes on from the ack that brings.
TEST_F(FacingOurServersMark, AWaiterWhoseCallWasLostAsksAgain)
{
    start("line-lost");
    expect_printed_after_waiting("found again");
}

// A server that exits while the client waits in its line ends the client at
// once, not after give_up_after.
TEST_F(FacingOurServersMark, AServerThatExitsEndsTheWaiterAtOnce)
{
    start("line-exit");
    auto const started = steady::now();
    child_process client(client_argv("", server->pid(), "left in line"));
    EXPECT_EQ(client.wait_exit(client_timeout), exit_failed);
    EXPECT_LT(steady::now() - started, give_up_after);
    EXPECT_EQ(client.rest_of_err(), "client: the server exited before the message was through\n");
    EXPECT_EQ(server->read_out(100, line_timeout), "waiting\n");
}

// A waiter answered busy backs off and starts again under a new attempt, as
// any client answered busy does; answered then, its message is printed.
TEST_F(FacingOurServersMark, ABusyInLineBacksOffAndStartsAgain)
{
    start("line-busy");
    expect_printed_after_waiting("second try");
}

} // namespace
