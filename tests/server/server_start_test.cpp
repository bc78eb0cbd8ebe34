// The server's start-up and its take of a character, run in this process:
// what it does when a handler cannot be installed, when a bit comes the
// moment its pid is out, and while bits keep arriving during the take.

#include <signal.h> // NOLINT(modernize-deprecated-headers): timer_create is POSIX
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics.h"
#include "plain_receiver.h"
#include "server_loop.h"
#include "sigaction_probe.h"
#include "sigwire.h"
#include "wire.h"

#include "write_probe.h"

namespace {

// Leaves the process as it was: default actions for the signals the server
// takes over, and no text in the record.
class ServerStart : public testing::Test {
  protected:
    void TearDown() override
    {
        write_probe::after_each_write(nullptr);
        write_probe::stop();
        for (int sig : {SIGUSR1, SIGUSR2, SIGPIPE, SIGXFSZ, SIGURG, SIGWINCH})
            std::signal(sig, SIG_DFL);
        std::free(message.text);
        message.text = nullptr;
    }
};

using ServerStartDeathTest = ServerStart;

// Each installation start_server makes, failing in turn: the server says
// which and why in one line, and exits before its pid goes out.
TEST_F(ServerStartDeathTest, ExitsWithOneLineWhenASignalCannotBeHandled)
{
    struct row {
        long failing_call;
        const char *line;
    };
    constexpr row rows[] = {
        {1, "^server: cannot ignore SIGPIPE: Invalid argument\n$"},
        {2, "^server: cannot ignore SIGXFSZ: Invalid argument\n$"},
        {3, "^server: cannot catch SIGURG: Invalid argument\n$"},
        {4, "^server: cannot ignore SIGWINCH: Invalid argument\n$"},
        {5, "^server: cannot install the handler for SIGUSR1: Invalid argument\n$"},
        {6, "^server: cannot install the handler for SIGUSR2: Invalid argument\n$"},
    };
    for (const row &r : rows) {
        EXPECT_EXIT(
            {
                sigaction_probe::start(r.failing_call);
                start_server();
                // Only reached when start_server went on regardless.
                std::_Exit(90);
            },
            testing::ExitedWithCode(exit_failed), r.line);
    }
}

// A sender may start the moment it reads the pid's newline: a bit that
// comes then is counted, not reset by the record's initialisation.
TEST_F(ServerStart, ABitThatComesAsThePidGoesOutIsCounted)
{
    write_probe::after_each_write([](int fd, const char *bytes, std::size_t count) {
        if (fd == STDOUT_FILENO && count == 1 && bytes[0] == '\n')
            raise(SIGUSR1);
    });
    write_probe::start();
    start_server();
    write_probe::stop();
    EXPECT_EQ(write_probe::bytes(STDOUT_FILENO), std::to_string(getpid()) + "\n");
    EXPECT_EQ(message.count_bits, 1U);
    EXPECT_EQ(message.character, highest_bit);
    ASSERT_NE(message.text, nullptr);
    EXPECT_STREQ(message.text, "");
}

// A client reads the server's mark in its dispositions as soon as it has the
// pid: by the pid's newline SIGURG is caught and SIGWINCH ignored, and a
// line too long for its file fails (SIGXFSZ ignored) rather than ending the
// server unsaid.
TEST_F(ServerStart, TheMarkIsShownBeforeThePidGoesOut)
{
    static bool shown = false;
    shown = false;
    write_probe::after_each_write([](int fd, const char *bytes, std::size_t count) {
        if (fd != STDOUT_FILENO || count != 1 || bytes[0] != '\n')
            return;
        struct sigaction urgent {};
        struct sigaction resized {};
        struct sigaction too_large {};
        shown = sigaction(SIGURG, nullptr, &urgent) == 0 &&
                sigaction(SIGWINCH, nullptr, &resized) == 0 &&
                sigaction(SIGXFSZ, nullptr, &too_large) == 0 && urgent.sa_handler != SIG_DFL &&
                urgent.sa_handler != SIG_IGN && resized.sa_handler == SIG_IGN &&
                too_large.sa_handler == SIG_IGN;
    });
    write_probe::start();
    start_server();
    write_probe::stop();
    EXPECT_TRUE(shown);
}

// The record with both user signals held, so that count and character are
// read as one.
struct record_state {
    std::uint32_t count;
    char character;
};

record_state read_record()
{
    sigset_t const link = link_signals();
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &link, &saved);
    record_state const state{message.count_bits, message.character};
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return state;
}

// The bits that count SIGUSR1 leave behind from an empty record.
char ones(std::uint32_t count)
{
    return static_cast<char>((0x7F << (bits_per_character - count)) & 0x7F);
}

// A timer fires SIGUSR1 at this process every few microseconds while the
// take runs over and over, so some bits land inside it. Each must land
// whole in the record: as the next character's 1 bit, never as a 0.
TEST_F(ServerStart, TheTakeLosesNoBitThatArrivesDuringIt)
{
    write_probe::start();
    start_server();
    write_probe::stop();

    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGUSR1;
    timer_t timer{};
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
    itimerspec const every{{0, 20000}, {0, 20000}};
    ASSERT_EQ(timer_settime(timer, 0, &every, nullptr), 0);

    int damaged = 0;
    for (int take = 0; take < 100'000; take++) {
        message.count_bits = bits_per_character;
        static_cast<void>(take_character());
        record_state const after = read_record();
        if (after.count <= bits_per_character && after.character != ones(after.count))
            damaged++;
    }
    ASSERT_EQ(timer_delete(timer), 0);
    EXPECT_EQ(damaged, 0) << "bits counted during the take came out as 0";
}

} // namespace
