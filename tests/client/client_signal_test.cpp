// The real client against a recording receiver, a plain one: the exact
// signals it sends and the time it takes, in the plain mode and in the
// automatic one, which falls back to the plain link after its probe. And the
// client against a receiver that exits at its first signal, and against
// processes that would not take the link's signals.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "link_bits.h"
#include "link_test_support.h"
#include "sigwire.h"
#include "wire.h"

namespace {

using namespace std::string_literals;
using steady = std::chrono::steady_clock;

// The modes a plain receiver must see the plain link in.
constexpr const char *plain_link_modes[] = {"plain", "auto"};

// The client's children inherit SIGWIRE_MODE from this process.
void use_mode(const char *mode)
{
    ASSERT_EQ(setenv("SIGWIRE_MODE", mode, 1), 0);
}

class ClientToRecorder : public testing::Test {
  protected:
    void TearDown() override
    {
        ASSERT_EQ(unsetenv("SIGWIRE_MODE"), 0);
    }

    void SetUp() override
    {
        processor_plan const plan = plan_processors();
        pin_self(plan.others);
        recorder =
            std::make_unique<child_process>(std::vector<std::string>{recorder_path}, plan.receiver);
        std::string const line = recorder->read_line(milliseconds(2000));
        ASSERT_EQ(line, std::to_string(recorder->pid()) + "\n");
    }

    std::unique_ptr<child_process> recorder;
};

// The automatic mode's probe is its first bit, sent once: the recorder takes
// exactly the plain sequence, and nothing after the terminator.
TEST_F(ClientToRecorder, SendsEveryCharacterAsSevenSignalsThenTheTerminator)
{
    std::string const long_text = "a longer text, with spaces, digits 0123456789 and ~!@#$%^&*()";
    for (const char *mode : plain_link_modes)
        for (const std::string &msg : {""s, "A"s, "hi"s, "\x7f"s, long_text}) {
            SCOPED_TRACE(std::string(mode) + ": " + msg);
            use_mode(mode);
            std::string const expected = bits_of(msg);
            auto const started = steady::now();
            child_process client({client_path, std::to_string(recorder->pid()), msg});
            std::optional<int> const status = client.wait_exit(milliseconds(20000));
            auto const took = steady::now() - started;
            EXPECT_EQ(status, 0);
            EXPECT_EQ(client.rest_of_err(), "");
            EXPECT_EQ(client.rest_of_out(), "");
            EXPECT_EQ(recorder->read_out(expected.size(), milliseconds(2000)), expected);
            EXPECT_EQ(recorder->read_out(1, milliseconds(50)), "")
                << "no signal after the terminator";
            EXPECT_GE(took, least_send_time(msg.size()));
        }
}

// A zombie still accepts signals: only the receiver's pidfd tells the client
// that a receiver which exited at its first signal took nothing more.
TEST(ClientToAReceiverThatExits, ExitsOneWithOneLine)
{
    std::string const msg(200, '~');
    for (const char *mode : plain_link_modes) {
        SCOPED_TRACE(mode);
        use_mode(mode);
        child_process receiver(exiting_receiver_argv());
        ASSERT_EQ(receiver.read_line(milliseconds(2000)), "ready\n");
        child_process client({client_path, std::to_string(receiver.pid()), msg});
        EXPECT_EQ(client.wait_exit(milliseconds(5000)), 1);
        EXPECT_EQ(client.rest_of_err(),
                  "client: the server exited before the message was through\n");
        EXPECT_EQ(client.rest_of_out(), "");
        EXPECT_EQ(receiver.wait_exit(milliseconds(1000)), exiting_receiver_status);
    }
    ASSERT_EQ(unsetenv("SIGWIRE_MODE"), 0);
}

// A mistyped pid: a process that a user signal would end, or that ignores
// one, is sent nothing in any mode, and goes on running.
TEST(ClientToAProcessThatWouldNotTakeTheSignals, SendsNothingAndExitsTwo)
{
    struct row {
        std::vector<std::string> argv;
        const char *why;
    };
    const row rows[] = {
        {{"/bin/sleep", "100"}, "would be ended by SIGUSR1 (it neither catches nor blocks it)"},
        {{"/bin/sh", "-c", "trap '' USR2; trap : USR1; echo ready; while :; do sleep 1; done"},
         "ignores SIGUSR2"},
    };
    for (const char *mode : {"plain", "auto", "acknowledged"})
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(mode) + ": " + r.argv[0]);
            use_mode(mode);
            child_process target(r.argv);
            if (r.argv[0] == "/bin/sleep")
                ASSERT_TRUE(wait_until_running(target, "sleep"));
            else
                ASSERT_EQ(target.read_line(milliseconds(2000)), "ready\n");
            std::string const pid = std::to_string(target.pid());
            child_process client({client_path, pid, "hi"});
            EXPECT_EQ(client.wait_exit(milliseconds(5000)), 2);
            EXPECT_EQ(client.rest_of_err(),
                      "client: process " + pid + " " + r.why + "; nothing sent\n");
            EXPECT_EQ(client.rest_of_out(), "");
            EXPECT_EQ(target.wait_exit(milliseconds(100)), std::nullopt) << "it still runs";
        }
    ASSERT_EQ(unsetenv("SIGWIRE_MODE"), 0);
}

// A byte above 0x7f goes only to a receiver that says it takes eight bits:
// the plain mode refuses it, and the modes that listen find this plain
// receiver silent. Either way it gets no signal at all.
TEST_F(ClientToRecorder, ARefusedMessageSendsNoSignalAtAll)
{
    struct row {
        const char *mode;
        const char *err;
    };
    const row rows[] = {
        {"plain",
         "client: the message holds a byte above 0x7f; the link carries seven bits a character\n"},
        {"auto", "client: the receiver takes seven-bit text only\n"},
        {"acknowledged", "client: the receiver takes seven-bit text only\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.mode);
        use_mode(r.mode);
        child_process client({client_path, std::to_string(recorder->pid()), "caf\xe9"});
        EXPECT_EQ(client.wait_exit(milliseconds(5000)), 2);
        EXPECT_EQ(client.rest_of_err(), r.err);
        EXPECT_EQ(recorder->read_out(1, milliseconds(100)), "");
    }
}

} // namespace
