// The real server against a sender of the test's own, which paces itself as
// the client does but can also send what no client would: a partial
// character, a stop in mid-message, two bits at once.

#include <fcntl.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): kill is POSIX
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "diagnostics.h"
#include "link_bits.h"
#include "link_test_support.h"
#include "scheduling.h"
#include "sigwire.h"
#include "wire.h"

namespace {

using namespace std::string_literals;
using steady = std::chrono::steady_clock;

class Server : public testing::Test {
  protected:
    void start(const std::vector<std::string> &arguments = {})
    {
        processor_plan const plan = plan_processors();
        pin_self(plan.others);
        ASSERT_TRUE(tighten_timer_slack());
        // env execs the server in its own process: the pid stays the same.
        std::vector<std::string> argv{"/usr/bin/env"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.push_back(server_path);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        server = std::make_unique<child_process>(argv, plan.receiver);
        // The pid line comes before anything else.
        ASSERT_EQ(server->read_line(line_timeout), std::to_string(server->pid()) + "\n");
    }

    void send(const std::string &bits)
    {
        ASSERT_TRUE(send_bits(server->pid(), bits));
    }

    // NAME=VALUE settings for the server's environment.
    std::vector<std::string> environment;
    std::unique_ptr<child_process> server;
};

// The processor time a process has used so far, from /proc.
std::chrono::milliseconds processor_time(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    // utime and stime are fields 14 and 15; the name (field 2) has no blank
    // here.
    long ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; i++)
        if (i >= 14)
            ticks += std::stol(field);
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

TEST_F(Server, PrintsEveryMessageAsItsBytesAndANewline)
{
    start();
    std::string every_character;
    for (int c = 1; c < 128; c++)
        every_character += static_cast<char>(c);
    for (const std::string &msg :
         {"hi"s, ""s, "%d"s, "one\ntwo"s, "100%s %n %%"s, every_character}) {
        send(bits_of(msg));
        expect_printed(*server, msg);
    }
    EXPECT_EQ(server->read_out(1, milliseconds(50)), "") << "nothing else is printed";
}

// A reader that has gone away: the next line cannot be written, and the
// server says so and exits instead of dying of SIGPIPE unseen.
TEST_F(Server, ExitsWithOneLineWhenAMessageCannotBeWritten)
{
    start();
    server->close_out();
    send(bits_of("lost"));
    EXPECT_EQ(server->wait_exit(line_timeout), exit_failed);
    EXPECT_EQ(server->rest_of_err(), "server: cannot write a message: Broken pipe\n");
}

// SIGWIRE_IDLE=sleep: no processor time while nothing comes, and messages
// arrive as with the busy wait, the first bit of each waking the server.
TEST_F(Server, SleepsWhileIdleWhenToldTo)
{
    environment = {"SIGWIRE_IDLE=sleep"};
    start();
    auto const before = processor_time(server->pid());
    usleep(500'000);
    EXPECT_LT(processor_time(server->pid()) - before, milliseconds(50));
    for (const std::string &msg : {"woken"s, "and again"s, ""s}) {
        send(bits_of(msg));
        expect_printed(*server, msg);
        usleep(50'000);
    }
}

TEST_F(Server, IgnoresItsArguments)
{
    start({"-h", "extra", "731"});
    send(bits_of("still here"));
    expect_printed(*server, "still here");
}

// 0x80 loses its high bit on the way and arrives as the terminator.
TEST_F(Server, TheByte0x80EndsAMessage)
{
    start();
    send(bits_of_char('a') + bits_of_char('b') + bits_of_char('\x80') + bits_of("cd"));
    expect_printed(*server, "ab");
    expect_printed(*server, "cd");
}

// The character is taken and the count cleared before the message is
// printed, so bits that arrive while the server prints are counted for the
// next message. The server's output pipe is kept full, so that its printing
// blocks until the test drains the pipe, with part of the next message sent
// in the meantime.
TEST_F(Server, BitsThatArriveWhileAMessagePrintsAreKept)
{
    start();
    std::string const filler = fill_output_pipe(server->pid());
    ASSERT_FALSE(filler.empty());

    std::string const next = bits_of("next");
    send(bits_of("first"));
    send(next.substr(0, 3));
    EXPECT_EQ(server->read_out(filler.size(), line_timeout), filler);
    send(next.substr(3));
    expect_printed(*server, "first");
    expect_printed(*server, "next");
}

TEST_F(Server, EndsAMessageWhoseSenderStoppedMidway)
{
    start();
    send(bits_of_char('h') + bits_of_char('e') + bits_of_char('l') + "11");
    auto const last_bit = steady::now();
    send("0");
    expect_printed(*server, "hel");
    EXPECT_GE(steady::now() - last_bit, resync_pause);
    send(bits_of("next"));
    expect_printed(*server, "next");
}

TEST_F(Server, AStallBetweenMessagesPrintsNothing)
{
    start();
    send(bits_of("one"));
    expect_printed(*server, "one");
    EXPECT_EQ(server->read_out(1, resync_pause * 2), "");
}

// Two bits handled back to back, before the loop has seen the count of
// seven, carry the count past it: the server starts afresh after the pause.
TEST_F(Server, RecoversFromACountPastSeven)
{
    start();
    send(bits_of_char('a') + bits_of_char('b') + "110001");
    server->pause_until_resumed();
    ASSERT_EQ(kill(server->pid(), SIGUSR2), 0);
    ASSERT_EQ(kill(server->pid(), SIGUSR1), 0);
    server->resume();
    expect_printed(*server, "ab");
    send(bits_of("ok"));
    expect_printed(*server, "ok");
}

} // namespace
