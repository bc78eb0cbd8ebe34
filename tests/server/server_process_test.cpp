// The real server binary when its standard output cannot take its pid line:
// closed, or full. It must say so and exit, not spin for ever unseen. Started
// wrongly, it says so and exits 2, as the client does.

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

} // namespace
