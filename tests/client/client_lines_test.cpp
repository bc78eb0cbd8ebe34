// The real client given the server's id alone: what each kind of standard
// input makes of it, lines printed in order and once each, lines that
// cannot be messages refused by their number, a pipe that stays open, and
// the server's exit between lines. Each client here is given its standard
// input by the test.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ack_link.h"
#include "child_input.h"
#include "child_process.h"
#include "child_processes.h"
#include "link_peers.h"
#include "link_test_support.h"
#include "sigwire.h"

namespace {

using namespace std::string_literals;

constexpr milliseconds client_timeout{60'000};
const std::string usage_line = "usage: ./client [server pid] [message]\n";

std::vector<std::string> lines_argv(const std::string &mode, pid_t pid)
{
    std::vector<std::string> argv = client_argv(mode, pid, "");
    argv.pop_back();
    return argv;
}

class ClientLines : public testing::Test {
  protected:
    void SetUp() override
    {
        pin_self(plan_processors().others);
        server = std::make_unique<child_process>(std::vector<std::string>{server_path},
                                                 plan_processors().receiver);
        ASSERT_EQ(server->read_line(line_timeout), std::to_string(server->pid()) + "\n");
    }

    // The server's lines, read until none comes for a while.
    std::vector<std::string> printed()
    {
        std::vector<std::string> lines;
        for (;;) {
            std::string const line = server->read_line(milliseconds(300));
            if (line.empty() || line.back() != '\n')
                return lines;
            lines.push_back(line.substr(0, line.size() - 1));
        }
    }

    // Sends text's lines through a pipe that ends with them, in mode, and
    // expects the client to exit 0 having said nothing.
    void expect_lines_sent(const char *mode, const std::string &text)
    {
        child_input input(input_kind::pipe, text);
        input.end();
        child_process client(lines_argv(mode, server->pid()), input);
        EXPECT_EQ(client.wait_exit(client_timeout), 0);
        EXPECT_EQ(client.rest_of_err(), "");
    }

    std::unique_ptr<child_process> server;
};

// A pipe, a FIFO, a socket or a file gives lines; a terminal, a device, a
// directory or no standard input at all gives the usage line, as one
// argument always did. A last line without its newline is sent too, and an
// input with no line sends nothing.
TEST_F(ClientLines, EachKindOfStandardInput)
{
    struct row {
        input_kind kind;
        std::string text;
        std::vector<std::string> lines; // empty with usage: none printed
        bool usage;
    };
    const std::vector<std::string> abc = {"a", "b", "c"};
    const row rows[] = {
        {input_kind::dev_null, "", {}, true},
        {input_kind::pty, "a\n", {}, true},
        {input_kind::closed, "", {}, true},
        {input_kind::directory, "", {}, true},
        {input_kind::pipe, "a\nb\nc", abc, false},
        {input_kind::fifo, "a\nb\nc\n", abc, false},
        {input_kind::socket, "a\nb\nc", abc, false},
        {input_kind::file, "a\nb\nc\n", abc, false},
        {input_kind::file, "\n\nlast", {"", "", "last"}, false},
        {input_kind::empty_file, "", {}, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(name_of(r.kind));
        // Under an emulator fd 0 is taken by the emulator's own file.
        if (r.kind == input_kind::closed && emulated())
            continue;
        child_input input(r.kind, r.text);
        input.end();
        child_process client(lines_argv("", server->pid()), input);
        EXPECT_EQ(client.wait_exit(client_timeout), r.usage ? 2 : 0);
        EXPECT_EQ(client.rest_of_out(), r.usage ? usage_line : "");
        EXPECT_EQ(client.rest_of_err(), "");
        EXPECT_EQ(printed(), r.lines);
    }
}

// With a message argument standard input is never read.
TEST_F(ClientLines, AMessageArgumentLeavesTheInputUnread)
{
    child_input input(input_kind::file, "not this\n");
    child_process client(client_argv("", server->pid(), "the argument"), input);
    EXPECT_EQ(client.wait_exit(client_timeout), 0);
    EXPECT_EQ(printed(), std::vector<std::string>{"the argument"});
    EXPECT_EQ(input.offset(), 0);
}

// Many lines of one length through one client, each under attempts drawn
// afresh: each printed once, in order, all of them before the client exits
// 0. A line taken for the one before (answered from the server's memory of
// it) would be missing, or the client would stall and exit 1.
TEST_F(ClientLines, LinesOfOneLengthArePrintedOnceEachInOrder)
{
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 64; i++) {
        lines.push_back("line " + std::string(i < 10 ? "0" : "") + std::to_string(i));
        text += lines.back() + "\n";
    }
    for (const char *mode : {"", "acknowledged"}) {
        SCOPED_TRACE(mode);
        expect_lines_sent(mode, text);
        // Printed before the client's exit: all there at once.
        std::vector<std::string> got;
        for (std::size_t i = 0; i < lines.size(); i++) {
            std::string const line = server->read_line(milliseconds(1));
            got.push_back(line.empty() ? "" : line.substr(0, line.size() - 1));
        }
        EXPECT_EQ(got, lines);
        EXPECT_EQ(printed(), std::vector<std::string>{});
    }
}

// Two clients with lines for one server at once, each going to the back of
// the server's line with its next line (their turns depend on how each is
// scheduled): each line printed once, each client's in its order.
TEST_F(ClientLines, TwoClientsWithLinesAreEachPrintedInOrder)
{
    std::size_t const each = 12;
    std::vector<std::unique_ptr<child_input>> inputs;
    std::vector<std::unique_ptr<child_process>> clients;
    for (char const who : {'x', 'y'}) {
        std::string text;
        for (std::size_t i = 0; i < each; i++)
            text += std::string(1, who) + std::to_string(i) + "\n";
        inputs.push_back(std::make_unique<child_input>(input_kind::pipe, text));
        inputs.back()->end();
        clients.push_back(
            std::make_unique<child_process>(lines_argv("", server->pid()), *inputs.back()));
    }
    for (auto &client : clients) {
        EXPECT_EQ(client->wait_exit(client_timeout), 0);
        EXPECT_EQ(client->rest_of_err(), "");
    }
    std::vector<std::string> const got = printed();
    ASSERT_EQ(got.size(), 2 * each);
    std::size_t next[2] = {0, 0};
    for (std::size_t at = 0; at < got.size(); at++) {
        std::size_t const who = got[at][0] == 'x' ? 0 : 1;
        EXPECT_EQ(got[at].substr(1), std::to_string(next[who]++)) << at;
    }
}

// Lines holding bytes above 0x7f go eight bits a character, among lines of
// seven: every one printed, in order, once.
TEST_F(ClientLines, EightBitLinesArriveAmongSevenBitOnes)
{
    std::vector<std::string> const lines = {
        "first", "caf\xc3\xa9", "third", "\xe6\x97\xa5\xe6\x9c\xac", "", "\xff", "last"};
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    for (const char *mode : {"auto", "acknowledged"}) {
        SCOPED_TRACE(mode);
        expect_lines_sent(mode, text);
        EXPECT_EQ(printed(), lines);
    }
}

// A line that cannot be a message ends the client with status 2, named by
// its number; the lines before it are printed, none after.
TEST_F(ClientLines, ALineThatCannotBeAMessageIsRefusedByNumber)
{
    struct row {
        const char *what;
        std::string text;
        std::string err;
    };
    const row rows[] = {
        {"a byte of 0", "first\nsec\0nd\nthird\n"s,
         "client: line 2 holds a byte of 0, which no message can carry\n"},
        {"too long", "first\n" + std::string(longest_message + 1, 'x') + "\nthird\n",
         "client: line 2 is longer than 131071 bytes, the longest message\n"},
        {"too long, at the end without a newline",
         "first\n" + std::string(longest_message + 1, 'x'),
         "client: line 2 is longer than 131071 bytes, the longest message\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        child_input input(input_kind::file, r.text);
        child_process client(lines_argv("", server->pid()), input);
        EXPECT_EQ(client.wait_exit(client_timeout), 2);
        EXPECT_EQ(client.rest_of_err(), r.err);
        EXPECT_EQ(printed(), std::vector<std::string>{"first"});
    }
}

// A pipe that stays open keeps the client waiting for its next line, each
// line printed as it comes; its end lets the client go, with status 0.
TEST_F(ClientLines, APipeKeptOpenKeepsTheClientWaiting)
{
    child_input input(input_kind::pipe);
    child_process client(lines_argv("", server->pid()), input);
    ASSERT_TRUE(input.feed("first\n"));
    expect_printed(*server, "first");
    EXPECT_EQ(wait_child(client.pid(), milliseconds(300)), -1) << "still waiting";
    ASSERT_TRUE(input.feed("second\nthird"));
    expect_printed(*server, "second");
    EXPECT_EQ(wait_child(client.pid(), milliseconds(300)), -1) << "a line without its newline yet";
    input.end();
    expect_printed(*server, "third");
    EXPECT_EQ(client.wait_exit(client_timeout), 0);
}

// The server's exit ends the client at the line in hand, named, with status 1.
TEST_F(ClientLines, TheServersExitEndsTheClientAtTheLineInHand)
{
    child_input input(input_kind::pipe);
    child_process client(lines_argv("", server->pid()), input);
    ASSERT_TRUE(input.feed("first\n"));
    expect_printed(*server, "first");
    // Its ack on the way, the client is soon waiting for its next line.
    EXPECT_EQ(wait_child(client.pid(), milliseconds(300)), -1);
    server->stop();
    ASSERT_TRUE(input.feed("second\n"));
    EXPECT_EQ(client.wait_exit(client_timeout), 1);
    EXPECT_EQ(client.rest_of_err(),
              "client: line 2: the server exited before the message was through\n");
}

} // namespace
