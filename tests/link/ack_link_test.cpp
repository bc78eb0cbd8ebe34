// The real client and server in the acknowledged mode: messages of every
// size and of any bytes, seven or eight bits a character, arrive whole,
// crowds of both are printed once each, a server that stops, dies or is
// busy with another sender is met as the client's rules say, and a client's
// exit 0 means its line was printed.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ack_link.h"
#include "child_process.h"
#include "child_processes.h"
#include "diagnostics.h"
#include "first_layout.h"
#include "link_bits.h"
#include "link_peers.h"
#include "link_test_support.h"
#include "sigwire.h"
#include "wire.h"

namespace {

using namespace std::string_literals;
using steady = std::chrono::steady_clock;

// Far more than any message here takes, however slow the build.
constexpr milliseconds client_timeout{180'000};
// How long a client runs before a test interferes: long before its message
// of mid_message_bytes is through.
constexpr milliseconds into_the_message{100};
constexpr std::size_t mid_message_bytes = 5000;

// Bytes 1 to 127 over and over, from first on.
std::string cycled_text(std::size_t bytes, int first = 1)
{
    std::string text;
    for (std::size_t i = 0; i < bytes; i++)
        text += static_cast<char>(1 + (static_cast<std::size_t>(first - 1) + i) % 127);
    return text;
}

// A client's standard error holds one line from the client.
void expect_one_diagnostic(child_process &client)
{
    std::string const err = client.rest_of_err();
    EXPECT_EQ(err.rfind("client: ", 0), 0U) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(!err.empty() && err.back() == '\n') << err;
}

class AcknowledgedLink : public testing::Test {
  protected:
    void SetUp() override
    {
        start_server(plan_processors().others, plan_processors().receiver);
    }

    // The server, in the idle mode SIGWIRE_IDLE names, or the default one.
    void start_server(const cpu_list &others, int receiver, const std::string &idle = "")
    {
        pin_self(others);
        std::vector<std::string> argv{server_path};
        if (!idle.empty())
            argv.insert(argv.begin(), {"/usr/bin/env", "SIGWIRE_IDLE=" + idle});
        server = std::make_unique<child_process>(argv, receiver);
        ASSERT_EQ(server->read_line(line_timeout), std::to_string(server->pid()) + "\n");
    }

    std::unique_ptr<child_process> client(const std::string &message,
                                          const std::string &mode = "acknowledged")
    {
        return std::make_unique<child_process>(client_argv(mode, server->pid(), message));
    }

    // Sends message with one client and expects it printed and exit 0.
    void expect_delivered(const std::string &message, const std::string &mode = "acknowledged")
    {
        expect_sent_and_printed(*client(message, mode), message);
    }

    // Expects sender, which carries message, to exit 0 having said nothing,
    // and message printed.
    void expect_sent_and_printed(child_process &sender, const std::string &message)
    {
        EXPECT_EQ(sender.wait_exit(client_timeout), exit_sent);
        EXPECT_EQ(sender.rest_of_err(), "");
        expect_printed(*server, message);
    }

    // Starts a client for each message at once, in mode, and expects each
    // exit 0 and each line printed once, in some order.
    void expect_crowd_printed(std::vector<std::string> messages,
                              const std::string &mode = "acknowledged")
    {
        for (std::string &message : messages)
            std::replace(message.begin(), message.end(), '\n', ' ');
        std::vector<std::unique_ptr<child_process>> clients;
        clients.reserve(messages.size());
        for (const std::string &message : messages)
            clients.push_back(client(message, mode));
        for (std::unique_ptr<child_process> &sender : clients) {
            EXPECT_EQ(sender->wait_exit(client_timeout), exit_sent);
            EXPECT_EQ(sender->rest_of_err(), "");
        }
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < messages.size(); i++) {
            std::string line = server->read_line(line_timeout);
            ASSERT_FALSE(line.empty());
            line.pop_back();
            lines.push_back(line);
        }
        std::sort(messages.begin(), messages.end());
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, messages);
        expect_nothing_more_printed(*server);
    }

    std::unique_ptr<child_process> server;
};

// The default mode finds the server acknowledging and goes on in that mode.
TEST_F(AcknowledgedLink, MessagesArriveWholeInEveryAcknowledgingMode)
{
    std::string const every_character = cycled_text(127);
    for (const std::string &mode : {"acknowledged"s, "auto"s, ""s}) {
        SCOPED_TRACE("SIGWIRE_MODE=" + mode);
        for (const std::string &message : {every_character, ""s, "100%s %n %%"s})
            expect_delivered(message, mode);
    }
    expect_nothing_more_printed(*server);
}

// The line is longer than the pipe holds, and its ack comes only once all
// of it is written: it is read while the client waits.
TEST_F(AcknowledgedLink, TheLongestMessageAnArgumentHoldsArrivesWhole)
{
    std::string const message = cycled_text(longest_message);
    std::unique_ptr<child_process> const sender = client(message);
    EXPECT_EQ(server->read_out(message.size() + 1, client_timeout), message + "\n");
    EXPECT_EQ(sender->wait_exit(client_timeout), exit_sent);
    EXPECT_EQ(sender->rest_of_err(), "");
}

// Every byte from 1 to 255 arrives as it was sent, in one message and each
// byte above 0x7f alone: a message holding one goes eight bits a character.
TEST_F(AcknowledgedLink, EveryByteArrivesByteForByte)
{
    std::string every_byte;
    for (int byte = 1; byte <= 255; byte++)
        every_byte += static_cast<char>(byte);
    for (const std::string &mode : {"auto"s, "acknowledged"s}) {
        SCOPED_TRACE("SIGWIRE_MODE=" + mode);
        expect_delivered(every_byte, mode);
        for (int byte = 0x80; byte <= 0xff; byte++) {
            SCOPED_TRACE(byte);
            expect_delivered(std::string(1, static_cast<char>(byte)), mode);
            if (HasFailure())
                return;
        }
    }
    expect_nothing_more_printed(*server);
}

// Text of every kind travels as its bytes: UTF-8 of one to four bytes a
// character, sequences joined by modifiers, a long text, and bytes that are
// not UTF-8 at all.
TEST_F(AcknowledgedLink, TextOfEveryKindArrivesByteForByte)
{
    std::string const piece = "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 ";
    std::string long_text;
    while (long_text.size() + piece.size() <= 3000)
        long_text += piece;
    long_text.resize(3000, '.');
    struct row {
        const char *what;
        std::string text;
    };
    const row rows[] = {
        {"accents", "h\xc3\xa9llo, \xc3\xa7"
                    "a va, \xc3\x91"
                    "and\xc3\xba"},
        {"CJK", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87"},
        {"an emoji", "ok \xf0\x9f\x91\x8d"},
        {"a skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"},
        {"a family joined by ZWJ", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80"
                                   "\x8d\xf0\x9f\x91\xa7\xe2\x80\x8d\xf0\x9f\x91\xa6"},
        {"3,000 bytes", long_text},
        {"not UTF-8", "\xff\xfe \x80 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xc3"},
    };
    for (const std::string &mode : {"auto"s, "acknowledged"s})
        for (const row &r : rows) {
            SCOPED_TRACE("SIGWIRE_MODE=" + mode + ": " + r.what);
            expect_delivered(r.text, mode);
        }
    expect_nothing_more_printed(*server);
}

// Nothing is lost while the server is stopped: the client repeats its bit,
// and the one left pending is taken once the server goes on.
TEST_F(AcknowledgedLink, AServerStoppedForASecondStillGetsTheMessage)
{
    std::string const message = cycled_text(mid_message_bytes);
    std::unique_ptr<child_process> const sender = client(message);
    std::this_thread::sleep_for(into_the_message);
    server->pause_until_resumed();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server->resume();
    expect_sent_and_printed(*sender, message);
    expect_nothing_more_printed(*server);
}

// Stopped as an eight-bit client starts, the server shows our mark: the
// client asks until it goes on, and its message is printed.
TEST_F(AcknowledgedLink, AServerStoppedAsAnEightBitClientStartsIsWaitedFor)
{
    std::string const message = "arr\xc3\xaat \xe2\x8f\xb8";
    server->pause_until_resumed();
    std::unique_ptr<child_process> const sender = client(message, "auto");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server->resume();
    expect_sent_and_printed(*sender, message);
    expect_nothing_more_printed(*server);
}

TEST_F(AcknowledgedLink, AClientGivesUpOnAServerStoppedForGood)
{
    std::unique_ptr<child_process> const sender = client(cycled_text(mid_message_bytes));
    std::this_thread::sleep_for(into_the_message);
    auto const stopped = steady::now();
    server->pause_until_resumed();
    EXPECT_EQ(sender->wait_exit(give_up_after * 3), exit_failed);
    // Its last reply came about when the server stopped: within a resend.
    EXPECT_GE(steady::now() - stopped, give_up_after - resend_after);
    expect_one_diagnostic(*sender);
}

// The server's exit is seen at once, long before the client would give up.
TEST_F(AcknowledgedLink, AClientStopsAtOnceWhenTheServerDies)
{
    std::unique_ptr<child_process> const sender = client(cycled_text(mid_message_bytes));
    std::this_thread::sleep_for(into_the_message);
    server->stop();
    EXPECT_EQ(sender->wait_exit(give_up_after / 2), exit_failed);
    expect_one_diagnostic(*sender);
}

TEST_F(AcknowledgedLink, AClientKilledMidMessageLeavesNoLine)
{
    std::unique_ptr<child_process> const killed = client(cycled_text(mid_message_bytes));
    std::this_thread::sleep_for(into_the_message);
    killed->stop();
    expect_delivered("next");
    expect_nothing_more_printed(*server);
}

// The plain bits come while the session runs, and are ignored.
TEST_F(AcknowledgedLink, APlainSenderDuringASessionChangesNothing)
{
    std::string const message = cycled_text(mid_message_bytes * 2);
    std::unique_ptr<child_process> const sender = client(message);
    std::this_thread::sleep_for(into_the_message);
    ASSERT_TRUE(send_bits(server->pid(), bits_of("plain")));
    expect_sent_and_printed(*sender, message);
    expect_nothing_more_printed(*server);
}

// Clients started together each wait their turn: every line comes whole,
// once, in some order.
TEST_F(AcknowledgedLink, EightClientsAtOnceAreEachPrintedOnce)
{
    std::vector<std::string> messages;
    messages.reserve(8);
    for (int i = 0; i < 8; i++)
        messages.push_back("client " + std::to_string(i) + " " + cycled_text(90, 33 + i * 11));
    expect_crowd_printed(messages);
}

// A seven-bit and an eight-bit client started together: the question of one
// and the session of the other never mix, and each line comes once.
TEST_F(AcknowledgedLink, SevenAndEightBitClientsAtOnceAreEachPrintedOnce)
{
    for (const std::string &mode : {"auto"s, "acknowledged"s}) {
        SCOPED_TRACE("SIGWIRE_MODE=" + mode);
        expect_crowd_printed(
            {"seven bits, " + cycled_text(90, 33),
             "eight bits, caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac " + cycled_text(80, 40)},
            mode);
    }
}

// Sixteen eight-bit clients at once: their questions merge at the server,
// each asks again until answered, and none takes the server for one that
// cannot take eight bits. A server that sleeps while idle is woken by them.
TEST_F(AcknowledgedLink, SixteenEightBitClientsAtOnceAreEachPrintedOnce)
{
    std::vector<std::string> messages;
    messages.reserve(16);
    for (int i = 0; i < 16; i++)
        messages.push_back("\xc3\xa9l\xc3\xa8ve " + std::to_string(i) + " \xf0\x9f\x91\x8d " +
                           cycled_text(40, 33 + i * 5));
    for (const std::string &idle : {"spin"s, "sleep"s}) {
        SCOPED_TRACE("SIGWIRE_IDLE=" + idle);
        start_server(plan_processors().others, plan_processors().receiver, idle);
        expect_crowd_printed(messages, "");
    }
}

// A small machine: the server, the clients and fifteen CPU-bound
// competitors on two processors.
TEST(AcknowledgedLinkUnderLoad, MessagesArriveWholeAndOnceAmongCompetitors)
{
    cpu_list const cpus = allowed_cpus();
    cpu_list const pair = cpus.size() >= 2 ? cpu_list{cpus[cpus.size() - 2], cpus.back()} : cpus;
    pin_self(pair);
    child_process server({server_path});
    ASSERT_EQ(server.read_line(line_timeout), std::to_string(server.pid()) + "\n");
    std::vector<std::unique_ptr<child_process>> competitors;
    competitors.reserve(15);
    for (int i = 0; i < 15; i++)
        competitors.push_back(std::make_unique<child_process>(
            std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"}));
    std::string expected;
    for (int i = 0; i < 3; i++) {
        std::string message = std::to_string(i) + " " + cycled_text(198, 32 + i * 30);
        std::replace(message.begin(), message.end(), '\n', ' ');
        child_process sender(client_argv("acknowledged", server.pid(), message));
        EXPECT_EQ(sender.wait_exit(client_timeout), exit_sent);
        expected += message + "\n";
    }
    EXPECT_EQ(server.read_out(expected.size(), line_timeout), expected);
    competitors.clear();
    EXPECT_EQ(server.read_out(1, resync_pause * 2), "") << "nothing else is printed";
}

// ---- The client's modes against a plain receiver ----

class ClientModes : public testing::Test {
  protected:
    void SetUp() override
    {
        processor_plan const plan = plan_processors();
        pin_self(plan.others);
        recorder = start_timed_recorder(plan.receiver);
        ASSERT_NE(recorder, nullptr);
    }

    std::unique_ptr<child_process> recorder;
};

// The default mode marks every bit, all under one attempt, numbered from 0.
TEST_F(ClientModes, TheDefaultModeMarksEveryBitItSendsAPlainReceiver)
{
    std::string const message = "marked";
    std::string const bits = bits_of(message);
    child_process sender(client_argv("", recorder->pid(), message));
    EXPECT_EQ(sender.wait_exit(client_timeout), exit_sent);
    std::vector<t_recorded_signal> const got = read_recorded(*recorder, bits.size(), line_timeout);
    ASSERT_EQ(bits_recorded(got), bits);
    std::uint32_t const attempt = first_layout_attempt(got[0].value);
    for (std::size_t number = 0; number < got.size(); number++) {
        SCOPED_TRACE("bit " + std::to_string(number));
        EXPECT_EQ(got[number].code, SI_QUEUE);
        EXPECT_EQ(got[number].value,
                  first_layout_mark(attempt, static_cast<std::uint32_t>(number)));
    }
}

// The acknowledged mode never falls back: it repeats bit 0, the same bit,
// until it gives up.
TEST_F(ClientModes, TheAcknowledgedModeRepeatsBitZeroThenGivesUp)
{
    std::string const message = "never";
    auto const started = steady::now();
    child_process sender(client_argv("acknowledged", recorder->pid(), message));
    EXPECT_EQ(sender.wait_exit(give_up_after * 3), exit_failed);
    EXPECT_GE(steady::now() - started, give_up_after);
    expect_one_diagnostic(sender);
    std::vector<t_recorded_signal> const got = read_recorded(*recorder, 1000, milliseconds(200));
    ASSERT_GE(got.size(), 2U);
    EXPECT_EQ(first_layout_number(got[0].value), 0U);
    for (const t_recorded_signal &signal : got)
        EXPECT_TRUE(signal.bit == bits_of(message)[0] && signal.code == SI_QUEUE &&
                    signal.value == got[0].value)
            << "a signal other than the first: bit " << signal.bit << ", code " << signal.code
            << ", value " << signal.value;
}

// A receiver that exits at its first signal: the client sees it gone
// instead of repeating its bit to the corpse until it gives up. (The other
// modes meet it with the plain link's client tests.)
TEST(ClientFacingAnExitedReceiver, TheAcknowledgedModeExitsAtOnceWithOneLine)
{
    child_process receiver(exiting_receiver_argv());
    ASSERT_EQ(receiver.read_line(line_timeout), "ready\n");
    child_process sender(client_argv("acknowledged", receiver.pid(), "a message"));
    EXPECT_EQ(sender.wait_exit(give_up_after / 2), exit_failed);
    expect_one_diagnostic(sender);
    EXPECT_EQ(receiver.wait_exit(line_timeout), exiting_receiver_status);
}

} // namespace
