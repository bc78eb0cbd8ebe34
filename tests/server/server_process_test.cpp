// The real server binary when its standard output cannot take its pid line:
// closed, or full. It must say so and exit, not spin for ever unseen. Started
// wrongly, it says so and exits 2, as the client does. Started with a soft
// descriptor limit below the hard one, it raises it, for the waiting line.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "diagnostics.h"
#include "link_test_support.h"
#include "sigwire.h"

namespace {

TEST(ServerProcess, ExitsWithOneLineWhenItsPidCannotBeWritten)
{
    struct row {
        const char *redirection;
        const char *line;
    };
    constexpr row rows[] = {
        {">&-", "server: cannot write its process id: Bad file descriptor\n"},
        {">/dev/full", "server: cannot write its process id: No space left on device\n"},
    };
    // "$@" carries the server's path when an emulator's words come before it.
    for (const row &r : rows) {
        SCOPED_TRACE(r.redirection);
        child_process server(
            {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + r.redirection, server_path});
        EXPECT_EQ(server.wait_exit(milliseconds(5000)), exit_failed);
        EXPECT_EQ(server.rest_of_err(), r.line);
    }
}

TEST(ServerProcess, RefusesAnIdleSettingItDoesNotKnow)
{
    child_process server({"/usr/bin/env", "SIGWIRE_IDLE=nap", server_path});
    EXPECT_EQ(server.wait_exit(milliseconds(5000)), exit_refused);
    EXPECT_EQ(server.rest_of_out(), "");
    EXPECT_EQ(server.rest_of_err(), "server: SIGWIRE_IDLE must be spin or sleep, not 'nap'\n");
}

// The "Max open files" line of a process's limits: soft, then hard.
std::string open_files_limits(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);)
        if (line.rfind("Max open files", 0) == 0)
            return line;
    return {};
}

// Every waiter's pidfd counts against the limit: the soft one is raised to
// the hard one before the pid line goes out, and nothing is said.
TEST(ServerProcess, RaisesItsDescriptorLimitToTheHardOne)
{
    child_process server({"/usr/bin/prlimit", "--nofile=64:256", "--", server_path});
    ASSERT_EQ(server.read_line(line_timeout), std::to_string(server.pid()) + "\n");
    std::string const limits = open_files_limits(server.pid());
    EXPECT_NE(limits.find(" 256 "), std::string::npos) << limits;
    EXPECT_EQ(limits.find(" 64 "), std::string::npos) << limits;
    server.stop();
    EXPECT_EQ(server.rest_of_err(), "");
}

} // namespace
