// The client's main and sender routines, run in this process with kill
// captured and in the plain mode, which sends with kill alone: nothing is
// sent anywhere. The client reads its target's dispositions before its
// first signal, so the target is a child that takes both user signals, or
// one that shows what the client must refuse.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client.h"
#include "kill_probe.h"
#include "link_bits.h"
#include "pause.h"
#include "plain_sender.h"
#include "sigwire.h"
#include "wire.h"

#include "target_process.h"
#include "write_probe.h"

namespace {

using namespace std::string_literals;

struct run_result {
    int status;
    std::string out, err;
    std::vector<kill_probe::kill_call> kills;
    std::chrono::steady_clock::time_point returned;
};

class Client : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(setenv("SIGWIRE_MODE", "plain", 1), 0);
    }

    // A receiver of the link: it catches both user signals.
    target_process const target{{{SIGUSR1, SIGUSR2}, {}, {}}};
    std::string const target_id = std::to_string(target.pid());

    void TearDown() override
    {
        kill_probe::stop();
        write_probe::stop();
        ASSERT_EQ(unsetenv("SIGWIRE_MODE"), 0);
    }

    static run_result run(std::vector<std::string> args, long failing_kill = 0, int error = 0)
    {
        args.insert(args.begin(), "./client");
        std::vector<char *> av;
        for (std::string &arg : args)
            av.push_back(arg.data());
        av.push_back(nullptr);
        write_probe::start();
        kill_probe::start(failing_kill, error);
        int const status = client_main(static_cast<int>(args.size()), av.data());
        auto const returned = std::chrono::steady_clock::now();
        kill_probe::stop();
        write_probe::stop();
        return {status, write_probe::bytes(STDOUT_FILENO), write_probe::bytes(STDERR_FILENO),
                kill_probe::calls(), returned};
    }

    // The signals sent, as '1' for SIGUSR1 and '0' for SIGUSR2; '?' for any
    // other signal or for a pid other than expected_pid.
    static std::string bits_sent(const std::vector<kill_probe::kill_call> &kills,
                                 pid_t expected_pid)
    {
        std::string bits;
        for (const kill_probe::kill_call &call : kills)
            bits += call.pid != expected_pid ? '?'
                    : call.sig == SIGUSR1    ? '1'
                    : call.sig == SIGUSR2    ? '0'
                                             : '?';
        return bits;
    }
};

TEST_F(Client, AWrongArgumentCountPrintsTheUsageLineAndSendsNothing)
{
    const std::vector<std::vector<std::string>> cases = {{}, {"731"}, {"731", "hi", "extra"}};
    for (const auto &args : cases) {
        run_result const r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "usage: ./client [server pid] [message]\n");
        EXPECT_EQ(r.out.size(), 39U);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.kills.empty());
    }
}

// 0 and negative ids address process groups or every process, and a number
// that lum_atoi would wrap names some other process ('4294967297' is 1).
TEST_F(Client, RefusesIdsThatDoNotNameOneProcess)
{
    for (const char *pid : {"0", "-5", "-1", "abc", "", "  ", "+-5", "4294967297", "2147483648",
                            "99999999999999999999", "-2147483648"}) {
        run_result const r = run({pid, "hi"});
        EXPECT_EQ(r.status, 2) << pid;
        EXPECT_EQ(r.err, "client: not a server process id: "s + pid + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.kills.empty()) << pid;
    }
}

// The largest id is read whole, and names no process.
TEST_F(Client, ReadsTheIdAsLumAtoiDoes)
{
    std::string const id = target_id;
    for (const std::string &text : {id, " " + id, "\t+" + id, id + "abc", "0" + id, id + " 12"}) {
        run_result const r = run({text, ""});
        EXPECT_EQ(r.status, 0) << text;
        EXPECT_EQ(bits_sent(r.kills, target.pid()), "0000000") << text;
    }
    run_result const r = run({"2147483647", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: cannot signal process 2147483647: No such process\n");
    EXPECT_TRUE(r.kills.empty());
}

// A byte above 0x7f is refused by the plain mode alone, once the target has
// passed its check. The modes that listen ask the receiver first; this one
// shows no mark and never answers, so they too end with 2 having sent no
// user signal, for another reason.
TEST_F(Client, OnlyThePlainModeRefusesAMessageSevenBitsCannotCarry)
{
    struct row {
        const char *mode;
        std::string err;
    };
    const row rows[] = {
        {"plain",
         "client: the message holds a byte above 0x7f; the link carries seven bits a character\n"},
        {"auto", "client: the receiver takes seven-bit text only\n"},
        {"acknowledged", "client: the receiver takes seven-bit text only\n"},
    };
    for (const row &c : rows)
        for (const char *msg : {"caf\xe9", "\x80", "ok\xff"}) {
            SCOPED_TRACE(std::string(c.mode) + ", " + msg);
            ASSERT_EQ(setenv("SIGWIRE_MODE", c.mode, 1), 0);
            run_result const r = run({target_id, msg});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.kills.empty());
            EXPECT_TRUE(target.alive());
        }
}

// The target is checked before the width: a mistyped pid is refused as
// such, whatever the message holds.
TEST_F(Client, ChecksTheTargetBeforeTheMessagesWidth)
{
    if (!can_show({}))
        return;
    target_process const ended({});
    std::string const id = std::to_string(ended.pid());
    for (const char *mode : {"plain", "auto", "acknowledged"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(setenv("SIGWIRE_MODE", mode, 1), 0);
        run_result const r = run({id, "caf\xe9"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "client: process " + id +
                             " would be ended by SIGUSR1 (it neither catches nor blocks it); "
                             "nothing sent\n");
        EXPECT_TRUE(r.kills.empty());
        EXPECT_TRUE(ended.alive());
    }
}

// Only the three names choose a mode; anything else is refused before a
// signal is sent, once the arguments have passed.
TEST_F(Client, RefusesAModeItDoesNotKnow)
{
    for (const char *mode : {"", "x", "AUTO", "Plain", "plain ", "acknowledge", "auto,plain"}) {
        ASSERT_EQ(setenv("SIGWIRE_MODE", mode, 1), 0);
        run_result const r = run({"731", "hi"});
        EXPECT_EQ(r.status, 2) << mode;
        EXPECT_EQ(r.err, "client: SIGWIRE_MODE must be auto, plain or acknowledged, not '"s + mode +
                             "'\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.kills.empty()) << mode;
    }
    EXPECT_EQ(run({"731"}).out, "usage: ./client [server pid] [message]\n");
    EXPECT_EQ(run({"0", "hi"}).err, "client: not a server process id: 0\n");
}

TEST_F(Client, SendsSevenSignalsACharacterThenTheTerminator)
{
    const std::string long_text = "The quick brown fox jumps over the lazy dog, 0123456789 ~!";
    for (const std::string &msg : {""s, "A"s, "hi"s, "\x7f"s, "%d\n"s, long_text}) {
        run_result const r = run({target_id, msg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(bits_sent(r.kills, target.pid()), bits_of(msg)) << msg;
    }
    EXPECT_EQ(bits_of("A"), "1000001"s + "0000000");
    EXPECT_EQ(bits_of("hi"), "1101000"s + "1101001" + "0000000");
}

TEST_F(Client, PausesAtLeastThePauseAfterEverySignal)
{
    run_result const r = run({target_id, "pace"});
    ASSERT_EQ(r.kills.size(), 35U);
    for (std::size_t i = 1; i < r.kills.size(); i++)
        EXPECT_GE(r.kills[i].at - r.kills[i - 1].at, signal_pause) << "after signal " << i;
    EXPECT_GE(r.returned - r.kills.back().at, signal_pause);
}

// The first kill that fails ends the sending: no signal after it.
TEST_F(Client, StopsAtTheFirstFailedSignalAndSaysWhy)
{
    struct row {
        long failing;
        int error;
        const char *reason;
    };
    constexpr row rows[] = {
        {1, ESRCH, "No such process"},
        {10, EPERM, "Operation not permitted"},
        {21, ESRCH, "No such process"},
    };
    for (const row &c : rows) {
        run_result const r = run({target_id, "hi"}, c.failing, c.error);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "client: cannot signal process " + target_id + ": " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.kills.size(), static_cast<std::size_t>(c.failing));
    }
}

// Before its first signal the client reads its target's dispositions, in
// every mode: a process that a user signal would end, or that ignores one,
// is sent nothing (exit 2, one line naming it and why); one that has exited
// is reported as the failed kill would have been.
TEST_F(Client, SendsNothingToAProcessThatWouldNotTakeTheLinksSignals)
{
    std::string const ended = " (it neither catches nor blocks it); nothing sent\n";
    struct row {
        const char *what;
        t_target_setup setup;
        int status;
        std::string why;
    };
    const row rows[] = {
        {"both left to their default", {}, 2, "would be ended by SIGUSR1" + ended},
        {"SIGUSR2 left to its default",
         {{SIGUSR1}, {}, {}},
         2,
         "would be ended by SIGUSR2" + ended},
        {"SIGUSR1 ignored", {{SIGUSR2}, {SIGUSR1}, {}}, 2, "ignores SIGUSR1; nothing sent\n"},
        {"SIGUSR2 ignored", {{SIGUSR1}, {SIGUSR2}, {}}, 2, "ignores SIGUSR2; nothing sent\n"},
        {"both blocked in the main thread only",
         {{}, {}, {SIGUSR1, SIGUSR2}, true, true},
         2,
         "would be ended by SIGUSR1" + ended},
        {"exited", {{SIGUSR1, SIGUSR2}, {}, {}, false, false, true}, 1, ""},
    };
    for (const char *mode : {"plain", "auto", "acknowledged"})
        for (const row &c : rows) {
            SCOPED_TRACE(std::string(mode) + ", " + c.what);
            if (!can_show(c.setup))
                continue;
            ASSERT_EQ(setenv("SIGWIRE_MODE", mode, 1), 0);
            target_process const receiver(c.setup);
            std::string const id = std::to_string(receiver.pid());
            run_result const r = run({id, "hi"});
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.status == 2
                                 ? "client: process " + id + " " + c.why
                                 : "client: cannot signal process " + id + ": No such process\n");
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.kills.empty());
            EXPECT_EQ(receiver.alive(), c.status == 2);
        }
}

// Blocked in every thread, the signals wait for sigwaitinfo or a signalfd,
// as in our client and the tests' recorders: such a process is a receiver.
TEST_F(Client, TakesAProcessThatBlocksBothSignalsInEveryThreadForAReceiver)
{
    target_process const receiver({{}, {}, {SIGUSR1, SIGUSR2}, true});
    run_result const r = run({std::to_string(receiver.pid()), ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bits_sent(r.kills, receiver.pid()), "0000000");
}

// The receiver the hook below ends, through its pidfd.
int receiver_to_end = -1;

// Kills the receiver and returns once its pidfd reads as exited, so that
// the pause after the signal just captured is the first to see the exit.
void end_the_receiver()
{
    static_cast<void>(syscall(SYS_pidfd_send_signal, receiver_to_end, SIGKILL, nullptr, 0U));
    pollfd exited = {receiver_to_end, POLLIN, 0};
    static_cast<void>(poll(&exited, 1, 5000));
}

// The plain mode is send_message, its pauses watching the server's pidfd: a
// server that exits after signal n of the 21 of "hi" is sent nothing more.
// Before the terminator's last signal that ends the client with 1 at once;
// in the pause after it the message has gone, and it is sent.
TEST_F(Client, ThePlainModeSendsNothingOnceTheServerHasExited)
{
    for (long const n : {1L, 6L, 7L, 14L, 20L, 21L}) {
        SCOPED_TRACE(n);
        target_process const receiver({{SIGUSR1, SIGUSR2}, {}, {}});
        receiver_to_end = receiver.pidfd();
        kill_probe::after_call(n, end_the_receiver);
        run_result const r = run({std::to_string(receiver.pid()), "hi"});
        EXPECT_EQ(bits_sent(r.kills, receiver.pid()),
                  bits_of("hi").substr(0, static_cast<std::size_t>(n)));
        EXPECT_EQ(r.status, n == 21 ? 0 : 1);
        EXPECT_EQ(r.err,
                  n == 21 ? "" : "client: the server exited before the message was through\n");
        EXPECT_EQ(r.out, "");
        EXPECT_LT(r.returned - r.kills.back().at, std::chrono::milliseconds{50})
            << "it ends in the pause that sees the exit";
    }
}

// The pause runs its whole time whatever a reply does, and says that one
// came; a server that has exited cuts it short.
TEST(Pause, SeesRepliesAndTheServersExit)
{
    int replies[2] = {-1, -1};
    ASSERT_EQ(pipe(replies), 0);
    for (bool const reply : {false, true}) {
        SCOPED_TRACE(reply ? "a reply waits" : "no reply");
        if (reply) {
            ASSERT_EQ(write(replies[1], "r", 1), 1);
        }
        auto const started = std::chrono::steady_clock::now();
        t_pause_seen const seen = pause_watching(-1, replies[0]);
        EXPECT_GE(std::chrono::steady_clock::now() - started, signal_pause);
        EXPECT_EQ(seen.reply, reply);
        EXPECT_FALSE(seen.exited);
    }
    target_process const exited({{SIGUSR1, SIGUSR2}, {}, {}, false, false, true});
    t_pause_seen const seen = pause_watching(exited.pidfd(), replies[0]);
    EXPECT_TRUE(seen.exited);
    EXPECT_EQ(close(replies[0]), 0);
    EXPECT_EQ(close(replies[1]), 0);
}

// send_char itself sends the low seven bits of any byte.
TEST_F(Client, SendCharSendsTheLowSevenBitsOfAnyByte)
{
    struct row {
        char c;
        const char *bits;
    };
    constexpr row rows[] = {
        {'\x41', "1000001"}, {'\x68', "1101000"}, {'\x69', "1101001"}, {'\xe9', "1101001"},
        {'\xff', "1111111"}, {'\x7f', "1111111"}, {'\x80', "0000000"}, {'\0', "0000000"},
    };
    for (const row &c : rows) {
        kill_probe::start();
        int const sent = send_char(731, c.c);
        kill_probe::stop();
        EXPECT_EQ(sent, 1);
        EXPECT_EQ(bits_sent(kill_probe::calls(), 731), c.bits) << static_cast<int>(c.c);
    }
}

} // namespace
