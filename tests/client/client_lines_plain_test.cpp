// The real client given the server's id alone, facing a plain receiver
// (the timed recorder): after each line sent plainly the next waits while
// the receiver may still be printing it, and a line of eight bits is never
// sent. Its standard input is the test's.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_input.h"
#include "child_process.h"
#include "link_bits.h"
#include "link_peers.h"
#include "link_test_support.h"
#include "plain_sender.h"
#include "sigwire.h"
#include "wire.h"

namespace {

constexpr milliseconds client_timeout{60'000};

std::vector<std::string> lines_argv(const std::string &mode, pid_t pid)
{
    std::vector<std::string> argv = client_argv(mode, pid, "");
    argv.pop_back();
    return argv;
}

// Facing a plain receiver, in the plain mode and in the automatic one, which
// finds no acknowledgement: after a line of n bytes the next waits while the
// receiver may still print it, n times plain_print_per_byte, since it takes
// no signal while it prints. The recorder stamps every signal.
TEST(ClientLinesToAPlainReceiver, EachLineWaitsWhileTheOneBeforeIsPrinted)
{
    std::size_t const long_line = 400;
    for (const char *mode : {"plain", "auto"}) {
        SCOPED_TRACE(mode);
        pin_self(plan_processors().others);
        std::unique_ptr<child_process> recorder = start_timed_recorder(plan_processors().receiver);
        ASSERT_NE(recorder, nullptr);
        child_input input(input_kind::file, std::string(long_line, 'x') + "\ny\n");
        child_process client(lines_argv(mode, recorder->pid()), input);
        // Read as they come: a recorder whose output is full takes no signal.
        std::size_t const first = bits_per_character * (long_line + 1);
        std::size_t const all = first + std::size_t{2} * bits_per_character;
        std::vector<t_recorded_signal> const got = read_recorded(*recorder, all, client_timeout);
        EXPECT_EQ(client.wait_exit(client_timeout), 0);
        ASSERT_EQ(got.size(), all);
        auto const gap = got[first].not_before - got[first - 1].taken;
        EXPECT_GE(gap, plain_print_per_byte * long_line - signal_pause);
    }
}

// Facing a fresh plain receiver in mode, the lines "a", "café" and "third":
// "a" is sent, then the client ends with status 2 and err, sending nothing
// more.
void expect_ended_at_line_two(const char *mode, const std::string &err)
{
    pin_self(plan_processors().others);
    std::unique_ptr<child_process> recorder = start_timed_recorder(plan_processors().receiver);
    ASSERT_NE(recorder, nullptr);
    child_input input(input_kind::file, "a\ncaf\xc3\xa9\nthird\n");
    child_process client(lines_argv(mode, recorder->pid()), input);
    std::vector<t_recorded_signal> const got =
        read_recorded(*recorder, bits_of("a").size(), client_timeout);
    EXPECT_EQ(client.wait_exit(client_timeout), 2);
    EXPECT_EQ(client.rest_of_err(), err);
    EXPECT_EQ(bits_recorded(got), bits_of("a"));
    EXPECT_EQ(read_recorded(*recorder, 1, resync_pause).size(), 0U) << "nothing more came";
}

// A line holding a byte above 0x7f, facing a plain receiver, ends the
// client with status 2 named by its number: the plain mode refuses it, and
// the automatic one finds the receiver silent to its question. The lines
// before it are sent; nothing of it or after it is.
TEST(ClientLinesToAPlainReceiver, AnEightBitLineEndsTheClientByNumber)
{
    struct row {
        const char *mode;
        const char *err;
    };
    const row rows[] = {
        {"plain", "client: line 2: the message holds a byte above 0x7f; the link carries seven "
                  "bits a character\n"},
        {"auto", "client: line 2: the receiver takes seven-bit text only\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.mode);
        expect_ended_at_line_two(r.mode, r.err);
    }
}

} // namespace
