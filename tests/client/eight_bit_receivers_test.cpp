// The real client with a message holding a byte above 0x7f, facing
// receivers that never say they take eight bits: none of them gets a user
// signal, and the client says why. A receiver showing our server's mark is
// asked until give_up_after, any other through the probe's window; a
// mistyped pid is refused as such before any question.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ack_link.h"
#include "child_input.h"
#include "child_process.h"
#include "diagnostics.h"
#include "link_peers.h"
#include "link_test_support.h"
#include "sigwire.h"

namespace {

using namespace std::string_literals;
using steady = std::chrono::steady_clock;

const char *const marked_server_path = SIGWIRE_MARKED_SERVER;
constexpr milliseconds client_timeout{give_up_after * 3};
const std::string eight_bit_text = "caf\xc3\xa9 \xf0\x9f\x91\x8d";

// A shell that traps SIGURG, as a process may for its own use, saying
// "urg" for each; with user_signals it traps both user signals too, saying
// "usr1" or "usr2", and else leaves them to end it. It waits in read on an
// input that never comes (a trap still runs there) rather than in a loop of
// sleeps: a shell blocks every signal for a moment around each fork, and a
// target check that reads it then sees SIGUSR1 blocked.
std::vector<std::string> urg_trapping_shell(bool user_signals)
{
    std::string const users = user_signals ? "trap 'echo usr1' USR1; trap 'echo usr2' USR2; " : "";
    return {"/bin/sh", "-c",
            "trap 'echo urg' URG; " + users + "echo ready; while :; do read -r line; done"};
}

class EightBitsToAReceiver : public testing::Test {
  protected:
    void SetUp() override
    {
        pin_self(plan_processors().others);
    }

    // The receiver, once it has said its first line: ready, or else its pid.
    std::unique_ptr<child_process> start(const std::vector<std::string> &argv,
                                         const std::string &ready = "")
    {
        auto receiver =
            std::make_unique<child_process>(argv, silent_input, plan_processors().receiver);
        std::string const line = receiver->read_line(line_timeout);
        EXPECT_EQ(line, (ready.empty() ? std::to_string(receiver->pid()) : ready) + "\n");
        return receiver;
    }

    // The receiver's input: a pipe the test holds open and never writes.
    child_input silent_input{input_kind::pipe};
};

// A receiver showing our server's mark that never answers the question, as
// our server did before it took eight bits: asked through give_up_after in
// both modes that listen (here at once), it gets no user signal, and each
// client exits 1.
TEST_F(EightBitsToAReceiver, OursSilentToTheQuestionIsGivenUpOn)
{
    std::unique_ptr<child_process> const server = start({marked_server_path, "silent"});
    std::vector<std::unique_ptr<child_process>> clients;
    auto const started = steady::now();
    for (const char *mode : {"auto", "acknowledged"})
        clients.push_back(
            std::make_unique<child_process>(client_argv(mode, server->pid(), eight_bit_text)));
    for (auto &client : clients) {
        EXPECT_EQ(client->wait_exit(client_timeout), exit_failed);
        EXPECT_EQ(client->rest_of_err(), "client: the server did not say it takes eight-bit "
                                         "text within 5 s; nothing was sent\n");
    }
    EXPECT_GE(steady::now() - started, give_up_after);
    EXPECT_EQ(server->read_out(1, resync_pause), "") << "no user signal came";
}

// A process that catches SIGURG but shows no mark of ours is asked through
// the probe's window: it hears the question, takes no user signal, and the
// client exits 2 with one line.
TEST_F(EightBitsToAReceiver, OneThatCatchesTheQuestionButIsNotOursIsSentNothing)
{
    std::unique_ptr<child_process> const shell = start(urg_trapping_shell(true), "ready");
    for (const char *mode : {"auto", "acknowledged"}) {
        SCOPED_TRACE(mode);
        child_process client(client_argv(mode, shell->pid(), eight_bit_text));
        EXPECT_EQ(client.wait_exit(client_timeout), exit_refused);
        EXPECT_EQ(client.rest_of_err(), "client: the receiver takes seven-bit text only\n");
        std::string const heard = shell->read_out(4096, resync_pause);
        EXPECT_EQ(heard.find("usr"), std::string::npos) << heard;
        EXPECT_EQ(heard.substr(0, 4), "urg\n") << "the question was asked";
    }
}

// A mistyped pid, a process that SIGUSR1 would end, is refused as such in
// every mode, before any question: its SIGURG trap never runs.
TEST_F(EightBitsToAReceiver, AMistypedPidIsRefusedBeforeAnyQuestion)
{
    std::unique_ptr<child_process> const shell = start(urg_trapping_shell(false), "ready");
    std::string const pid = std::to_string(shell->pid());
    for (const char *mode : {"plain", "auto", "acknowledged"}) {
        SCOPED_TRACE(mode);
        child_process client(client_argv(mode, shell->pid(), eight_bit_text));
        EXPECT_EQ(client.wait_exit(client_timeout), exit_refused);
        EXPECT_EQ(client.rest_of_err(), "client: process " + pid +
                                            " would be ended by SIGUSR1 (it neither catches "
                                            "nor blocks it); nothing sent\n");
    }
    EXPECT_EQ(shell->read_out(1, resync_pause), "") << "no question came";
    EXPECT_EQ(shell->wait_exit(milliseconds(0)), std::nullopt) << "it still runs";
}

} // namespace
