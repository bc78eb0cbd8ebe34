// The plain pairs of the link's matrix, {a plain sender, our client} x {our
// server, a plain receiver}: whichever end is plain, the link is the plain
// link, line for line, and signal for signal with its pauses. (Our client
// with our server is the acknowledged link, tested in ack_link_test.cpp.)

#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ack_link.h"
#include "child_process.h"
#include "child_processes.h"
#include "link_bits.h"
#include "link_peers.h"
#include "link_test_support.h"
#include "sigwire.h"
#include "wire.h"

namespace {

constexpr milliseconds sender_timeout{30'000};
enum class sender_kind {
    send_bits,    // the tests' own, paced as the client is
    shell_kill,   // a shell's kill -USR1 and kill -USR2, a sleep after each
    client_plain, // our client, SIGWIRE_MODE=plain
    client_auto,  // our client in its default mode
};

enum class receiver_kind {
    server,   // ours
    recorder, // a plain receiver, answering nothing
};

struct s_pair {
    const char *name;
    sender_kind sender;
    receiver_kind receiver;
};

void PrintTo(const s_pair &pair, std::ostream *out)
{
    *out << pair.name;
}

// The shell sends the bits with its builtin kill; its sleep is a program of
// its own, so each pause is well past the link's.
std::vector<std::string> shell_argv(pid_t pid, const std::string &bits)
{
    std::string script;
    for (char bit : bits)
        script += std::string(script.empty() ? "" : " && ") + "kill -" +
                  (bit == '1' ? "USR1 " : "USR2 ") + std::to_string(pid) + " && sleep 0.001";
    return {"/bin/sh", "-c", script};
}

// The tests' sender in a child that takes no reply either: it keeps both
// user signals blocked and exits 1 when one is pending after its last bit.
int send_bits_answered_by_nothing(pid_t pid, const std::string &bits)
{
    pid_t const child = spawn({}, [&] {
        sigset_t const link = link_signals();
        if (sigprocmask(SIG_BLOCK, &link, nullptr) != 0 || !send_bits(pid, bits))
            _exit(2);
        std::this_thread::sleep_for(probe_window * 2);
        sigset_t pending;
        if (sigpending(&pending) != 0 || sigismember(&pending, SIGUSR1) != 0 ||
            sigismember(&pending, SIGUSR2) != 0)
            _exit(1);
    });
    int const status = child < 0 ? -1 : wait_child(child, sender_timeout);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends message to pid as sender does; returns the sender's exit status.
int send_as(sender_kind sender, pid_t pid, const std::string &message)
{
    if (sender == sender_kind::send_bits)
        return send_bits_answered_by_nothing(pid, bits_of(message));
    std::vector<std::string> const argv =
        sender == sender_kind::shell_kill
            ? shell_argv(pid, bits_of(message))
            : client_argv(sender == sender_kind::client_plain ? "plain" : "", pid, message);
    child_process process(argv);
    std::optional<int> const status = process.wait_exit(sender_timeout);
    EXPECT_EQ(process.rest_of_err(), "");
    EXPECT_EQ(process.rest_of_out(), "");
    return status.value_or(-1);
}

// The longest the pause before signal i can have been, as the recorder's
// bounds on when each came allow.
std::chrono::nanoseconds longest_pause(const std::vector<t_recorded_signal> &got, std::size_t i)
{
    return got[i].taken - got[i - 1].not_before;
}

// Every pause at least the link's, the first one too. A pause that even the
// widest reading of the recorder's times makes shorter is the sender's.
void expect_paced(const std::vector<t_recorded_signal> &got)
{
    ASSERT_GE(got.size(), 2U);
    std::size_t shortest = 1;
    for (std::size_t i = 2; i < got.size(); i++)
        if (longest_pause(got, i) < longest_pause(got, shortest))
            shortest = i;
    EXPECT_GE(longest_pause(got, shortest), signal_pause) << "before signal " << shortest;
}

class LinkMatrix : public testing::TestWithParam<s_pair> {
  protected:
    void SetUp() override
    {
        processor_plan const plan = plan_processors();
        pin_self(plan.others);
        if (GetParam().receiver == receiver_kind::recorder) {
            receiver = start_timed_recorder(plan.receiver);
            ASSERT_NE(receiver, nullptr);
            return;
        }
        receiver =
            std::make_unique<child_process>(std::vector<std::string>{server_path}, plan.receiver);
        ASSERT_EQ(receiver->read_line(line_timeout), std::to_string(receiver->pid()) + "\n");
    }

    std::unique_ptr<child_process> receiver;
};

// The recorder took message's bits, unmarked unless sent by our client in
// its default mode (whose marks are checked with the acknowledged link), paced,
// and nothing after them.
void expect_recorded(child_process &recorder, sender_kind sender, const std::string &message)
{
    std::string const bits = bits_of(message);
    std::vector<t_recorded_signal> const got = read_recorded(recorder, bits.size(), line_timeout);
    EXPECT_EQ(bits_recorded(got), bits);
    expect_paced(got);
    if (sender != sender_kind::client_auto) {
        for (const t_recorded_signal &signal : got)
            EXPECT_EQ(signal.code, SI_USER);
    }
    EXPECT_EQ(read_recorded(recorder, 1, milliseconds(100)).size(), 0U)
        << "no signal after the terminator";
}

TEST_P(LinkMatrix, CarriesThePlainLink)
{
    s_pair const pair = GetParam();
    for (const std::string message : {"hi, %d!", "", "\x7f~ \x01"}) {
        SCOPED_TRACE("message \"" + message + "\"");
        EXPECT_EQ(send_as(pair.sender, receiver->pid(), message), 0);
        if (pair.receiver == receiver_kind::recorder) {
            expect_recorded(*receiver, pair.sender, message);
        } else {
            EXPECT_EQ(receiver->read_out(message.size() + 1, line_timeout), message + "\n");
        }
    }
    if (pair.receiver == receiver_kind::server) {
        EXPECT_EQ(receiver->read_out(1, resync_pause * 2), "") << "nothing else is printed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    PlainPairs, LinkMatrix,
    testing::Values(
        s_pair{"SendBitsToServer", sender_kind::send_bits, receiver_kind::server},
        s_pair{"SendBitsToRecorder", sender_kind::send_bits, receiver_kind::recorder},
        s_pair{"ShellKillToServer", sender_kind::shell_kill, receiver_kind::server},
        s_pair{"ShellKillToRecorder", sender_kind::shell_kill, receiver_kind::recorder},
        s_pair{"PlainClientToServer", sender_kind::client_plain, receiver_kind::server},
        s_pair{"PlainClientToRecorder", sender_kind::client_plain, receiver_kind::recorder},
        s_pair{"DefaultClientToRecorder", sender_kind::client_auto, receiver_kind::recorder}),
    [](const testing::TestParamInfo<s_pair> &pair) { return std::string(pair.param.name); });

} // namespace
