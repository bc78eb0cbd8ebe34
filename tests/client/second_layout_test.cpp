// The real client facing a receiver that shows our server's mark: it speaks
// the second layout, its default mode is the acknowledged one (no probe, no
// fall-back), and each way such a receiver can answer ends as the client's
// rules say. The receiver is scripted (marked_server.cpp), so that every
// answer is the one the test asks for.

#include <algorithm>
#include <chrono>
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

    std::unique_ptr<child_process> server;
};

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

} // namespace
