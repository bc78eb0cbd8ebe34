// A process's dispositions: status texts read line by line, whole or cut
// short, and the masks of real children read through their pidfds, with
// what each says about taking the link's signals and showing our server's
// mark.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "dispositions.h"
#include "target_process.h"

namespace {

using namespace std::string_literals;

// The lines of a status text that parse_status reads, as /proc prints them,
// among others it skips.
std::string status_text(const std::string &threads = "1",
                        const std::string &blocked = "0000000000000000",
                        const std::string &ignored = "0000000000001000",
                        const std::string &caught = "0000000000004a00")
{
    // Each value goes in as given, so a case can pass malformed digits and still have well-formed
    // lines around them. Every line, the last included, ends in a newline.
    return "Name:\tserver\nThreads:\t" + threads +
           "\nSigQ:\t0/96333\nSigPnd:\t0000000000000000\nShdPnd:\t0000000000000000\nSigBlk:\t" +
           blocked + "\nSigIgn:\t" + ignored + "\nSigCgt:\t" + caught +
           "\nCapInh:\t0000000000000000\n";
}

// The three masks stand here as caught, ignored, blocked, the reverse of status_text's arguments.
// They and the thread count are compared only when parsed is true, so the zeros in refused rows
// claim nothing.
struct s_status_case {
    const char *what;
    std::string text;
    bool parsed;
    std::uint64_t caught, ignored, blocked;
    long threads;
};

TEST(ParseStatus, ReadsEachMaskAndTheThreadCountOrRefusesTheText)
{
    std::string const whole = status_text();
    // Accepted rows give the masks differing values, so that two swapped fields would show.
    // "00000000000000001" is refused for its length alone, as its value is just 1. The decoy names
    // come before the real lines with values 1, 2 and 3, so a loose match would not yield 0x4a00.
    // The cut mask ends in "4a" with no newline: still valid hex, it would pass for 0x4a if the
    // missing line end were not noticed. A final "Threads:\t1" could likewise be the start of 12.
    const s_status_case cases[] = {
        {"as /proc prints it", whole, true, 0x4a00, 0x1000, 0, 1},
        {"every mask full",
         status_text("12", "fffffffffffffffe", "FFFFFFFFFFFFFFFF", "8000000000000001"), true,
         0x8000000000000001, ~std::uint64_t{0}, 0xfffffffffffffffe, 12},
        {"short masks", status_text("2", "3", "0", "200"), true, 0x200, 0, 3, 2},
        {"a space for the tab", "Threads: 1\nSigBlk: 1\nSigIgn: 2\nSigCgt: 4\n", true, 4, 2, 1, 1},
        {"names elsewhere than a line's start", "XSigCgt:\t1\nSigCgtX:\t2\n SigCgt:\t3\n" + whole,
         true, 0x4a00, 0x1000, 0, 1},
        {"no SigCgt", "Threads:\t1\nSigBlk:\t0\nSigIgn:\t0\n", false, 0, 0, 0, 0},
        {"no SigIgn", "Threads:\t1\nSigBlk:\t0\nSigCgt:\t0\n", false, 0, 0, 0, 0},
        {"no SigBlk", "Threads:\t1\nSigIgn:\t0\nSigCgt:\t0\n", false, 0, 0, 0, 0},
        {"no Threads", "SigBlk:\t0\nSigIgn:\t0\nSigCgt:\t0\n", false, 0, 0, 0, 0},
        {"an empty text", "", false, 0, 0, 0, 0},
        {"seventeen digits", status_text("1", "0", "0", "00000000000000001"), false, 0, 0, 0, 0},
        {"an empty mask", status_text("1", "0", "0", ""), false, 0, 0, 0, 0},
        {"a mask with other bytes", status_text("1", "0", "0", "00zz"), false, 0, 0, 0, 0},
        {"a mask and more", status_text("1", "0 0", "0", "0"), false, 0, 0, 0, 0},
        {"a count with other bytes", status_text("1x"), false, 0, 0, 0, 0},
        {"a count too large", status_text("99999999999999999999"), false, 0, 0, 0, 0},
        {"cut short in a mask", whole.substr(0, whole.find("4a00") + 2), false, 0, 0, 0, 0},
        {"cut short in the count", "SigBlk:\t0\nSigIgn:\t0\nSigCgt:\t0\nThreads:\t1", false, 0, 0,
         0, 0},
    };
    for (const s_status_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each row, so a value the parser failed to write cannot be supplied by the row
        // before.
        t_dispositions d{};
        long threads = 0;
        ASSERT_EQ(parse_status(c.text.c_str(), d, threads), c.parsed);
        if (!c.parsed)
            continue;
        EXPECT_EQ(d.caught, c.caught);
        EXPECT_EQ(d.ignored, c.ignored);
        EXPECT_EQ(d.blocked_everywhere, c.blocked);
        EXPECT_EQ(threads, c.threads);
    }
}

// In setup the first three lists are the signals caught, ignored and blocked. Among the flags
// after them, the fourth member adds a second thread, the fifth keeps the blocking to the main
// thread, and the seventh waits in sigwaitinfo.
struct s_child_case {
    const char *what;
    t_target_setup setup;
    // True where both SIGUSR1 and SIGUSR2 are caught, or both are blocked in every thread.
    // Blocking in the main thread alone is not enough: the kernel may hand a process's signal to
    // the other thread, where the default action ends the process.
    bool takes;  // takes_link_signals
    bool blocks; // blocks_link_signals
    // Needs SIGURG caught and SIGWINCH ignored together. A SIGWINCH left to its default does not
    // count, though its default action does nothing, because SigIgn lists only signals explicitly
    // ignored.
    bool mark;   // shows_server_mark
};

TEST(ReadDispositions, ReadsARealProcessThroughItsPidfd)
{
    const s_child_case cases[] = {
        {"both caught", {{SIGUSR1, SIGUSR2}, {}, {}}, true, false, false},
        {"both left to their default", {}, false, false, false},
        {"SIGUSR2 ignored", {{SIGUSR1}, {SIGUSR2}, {}}, false, false, false},
        {"SIGUSR1 caught, SIGUSR2 default", {{SIGUSR1}, {}, {}}, false, false, false},
        {"both blocked, one thread", {{}, {}, {SIGUSR1, SIGUSR2}}, true, true, false},
        {"both blocked in both threads", {{}, {}, {SIGUSR1, SIGUSR2}, true}, true, true, false},
        {"both awaited in sigwaitinfo",
         {{}, {}, {SIGUSR1, SIGUSR2}, false, false, false, true},
         true,
         true,
         false},
        {"both blocked in the main thread only",
         {{}, {}, {SIGUSR1, SIGUSR2}, true, true},
         false,
         false,
         false},
        {"caught and blocked in the main thread only",
         {{SIGUSR1, SIGUSR2}, {}, {SIGUSR1, SIGUSR2}, true, true},
         true,
         false,
         false},
        {"our server's mark", {{SIGUSR1, SIGUSR2, SIGURG}, {SIGWINCH}, {}}, true, false, true},
        {"our server holding both blocked",
         {{SIGUSR1, SIGUSR2, SIGURG}, {SIGWINCH}, {SIGUSR1, SIGUSR2}},
         true,
         true,
         true},
        {"SIGURG caught alone", {{SIGUSR1, SIGUSR2, SIGURG}, {}, {}}, true, false, false},
        {"SIGWINCH ignored alone", {{SIGUSR1, SIGUSR2}, {SIGWINCH}, {}}, true, false, false},
        {"the two the other way round",
         {{SIGUSR1, SIGUSR2, SIGWINCH}, {SIGURG}, {}},
         true,
         false,
         false},
        {"SIGURG blocked, not caught",
         {{SIGUSR1, SIGUSR2}, {SIGWINCH}, {SIGURG}},
         true,
         false,
         false},
    };
    for (const s_child_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A setup that can_show turns down is passed over without a report.
        if (!can_show(c.setup))
            continue;
        target_process const child(c.setup);
        t_dispositions d{};
        ASSERT_EQ(read_dispositions(child.pidfd(), d), 0);
        // Only these four are compared, so other dispositions the child may have do not matter. A
        // signal the row does not list must show as neither caught nor ignored.
        for (int const sig : {SIGUSR1, SIGUSR2, SIGURG, SIGWINCH}) {
            SCOPED_TRACE(sig);
            bool const caught = std::find(c.setup.caught.begin(), c.setup.caught.end(), sig) !=
                                c.setup.caught.end();
            bool const ignored = std::find(c.setup.ignored.begin(), c.setup.ignored.end(), sig) !=
                                 c.setup.ignored.end();
            EXPECT_EQ((d.caught & signal_bit(sig)) != 0, caught);
            EXPECT_EQ((d.ignored & signal_bit(sig)) != 0, ignored);
        }
        EXPECT_EQ(takes_link_signals(d), c.takes);
        EXPECT_EQ(blocks_link_signals(d), c.blocks);
        EXPECT_EQ(shows_server_mark(d), c.mark);
        EXPECT_EQ(is_answerable_sender(d), c.blocks && !c.mark) << "no server answers another";
        // The row with both signals at their default is the telling one: a stray SIGUSR1 or
        // SIGUSR2 would end that child.
        EXPECT_TRUE(child.alive()) << "reading sent it nothing";
    }
}

// Whatever /proc still shows of a process that has exited, its pidfd says
// so: a zombie and a reaped child alike give ESRCH.
TEST(ReadDispositions, AProcessThatHasExitedGivesEsrch)
{
    t_target_setup setup{{SIGUSR1, SIGUSR2}, {}, {}};
    setup.exits = true;
    target_process zombie(setup);
    t_dispositions d{};
    EXPECT_EQ(read_dispositions(zombie.pidfd(), d), ESRCH);
    // The pidfd still refers to the same process after reaping, when its number may be given to
    // another.
    zombie.reap();
    EXPECT_EQ(read_dispositions(zombie.pidfd(), d), ESRCH);
}

// A process of another user may be read but not signalled: EPERM, as the
// kill would have said.
TEST(ReadDispositions, AProcessThatMayNotBeSignalledGivesEperm)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to read a process as another user";
    target_process const child({{SIGUSR1, SIGUSR2}, {}, {}});
    // The change of user happens in a forked copy, which inherits the pidfd, so the test process
    // stays root.
    pid_t const reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        constexpr uid_t nobody = 65534;
        // The group goes first, since without root it could no longer be changed. Changing user
        // can clear the dumpable flag, which leaves the process's own /proc files owned by root;
        // setting it to 1 gives them back. Status 255 keeps a failed setup apart from EPERM, which
        // is 1.
        if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0 ||
            prctl(PR_SET_DUMPABLE, 1UL, 0UL, 0UL, 0UL) != 0)
            _exit(255);
        t_dispositions d{};
        // The result travels as the exit status, which holds values up to 255. _exit skips
        // destructors, so this copy does not run the cleanup of the parent's child object.
        _exit(read_dispositions(child.pidfd(), d));
    }
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EPERM);
}

} // namespace
