// The real client binary's answers to arguments it refuses, to a pid that
// names no process, and to one it may not signal. Ids that address groups of
// processes or every process are tried only inside a new PID namespace, where
// the client is one of the only processes there are: a faulty client can
// harm nothing.

#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "link_test_support.h"

namespace {

using namespace std::string_literals;

constexpr milliseconds exit_timeout{5000};

struct outcome {
    std::optional<int> status;
    std::string out, err;
};

outcome run(const std::vector<std::string> &argv)
{
    child_process child(argv);
    std::optional<int> const status = child.wait_exit(exit_timeout);
    return {status, child.rest_of_out(), child.rest_of_err()};
}

bool can_make_pid_namespaces()
{
    static bool const can =
        geteuid() == 0 &&
        run({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"}).status == 0;
    return can;
}

// The client alone in a fresh PID namespace, with its arguments.
outcome run_isolated(const std::string &pid, const std::string &msg)
{
    return run({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", client_path, pid, msg});
}

TEST(ClientProcess, AWrongArgumentCountPrintsTheUsageLine)
{
    for (const std::vector<std::string> &argv : {std::vector<std::string>{client_path},
                                                 {client_path, "1"},
                                                 {client_path, "1", "a", "b"}}) {
        outcome const r = run(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "usage: ./client [server pid] [message]\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(ClientProcess, RefusesIdsThatDoNotNameOneProcess)
{
    if (!can_make_pid_namespaces())
        GTEST_SKIP() << "needs root and unshare to isolate the client";
    for (const char *pid : {"0", "-1", "-5", "4294967297", "word"}) {
        outcome const r = run_isolated(pid, "hi");
        EXPECT_EQ(r.status, 2) << pid;
        EXPECT_EQ(r.err, "client: not a server process id: "s + pid + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(ClientProcess, ReportsAPidThatNamesNoProcess)
{
    if (!can_make_pid_namespaces())
        GTEST_SKIP() << "needs root and unshare to isolate the client";
    outcome const r = run_isolated("30000", "hi");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: cannot signal process 30000: No such process\n");
    EXPECT_EQ(r.out, "");
}

// A receiver of another user may be read but not signalled: the client
// says so as its failed kill would have, and sends nothing.
TEST(ClientProcess, ReportsAProcessItMayNotSignal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the client as another user";
    child_process receiver({recorder_path});
    std::string const pid = std::to_string(receiver.pid());
    ASSERT_EQ(receiver.read_line(exit_timeout), pid + "\n");
    for (const char *mode : {"SIGWIRE_MODE=plain", "SIGWIRE_MODE=auto"}) {
        outcome const r = run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups", "/usr/bin/env", mode, client_path, pid, "hi"});
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.err, "client: cannot signal process " + pid + ": Operation not permitted\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(receiver.read_out(1, milliseconds(100)), "") << "nothing reached it";
}

} // namespace
