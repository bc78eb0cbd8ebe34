#ifndef HOSTILE_SUPPORT_H
#define HOSTILE_SUPPORT_H

// For the tests that play an attacker or an unlucky user against the real
// programs: the forger's path, the server started in the ways they need, a
// second user, PID namespaces, and what they read of a process in /proc.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ack_link.h"
#include "child_process.h"
#include "sigwire.h"

extern const char *const forger_path;

// How much later than its bound a process may be seen to exit: the time to
// start it and to see its exit on a busy machine, or under the sanitizers.
constexpr milliseconds exit_margin{1500};
// The longest a client may run past give_up_after.
constexpr milliseconds client_bound = give_up_after + exit_margin;
// Far more than any whole message here takes, however slow the build.
constexpr milliseconds message_bound{60'000};

// How many of lines are line.
std::size_t count_of(const std::vector<std::string> &lines, const std::string &line);

// The server started with wrapper before it (a program that ends by
// executing the next word, such as env, prlimit or setpriv), its pid line
// read; null when that line did not come. It inherits no descriptor but the
// standard three.
std::unique_ptr<child_process> start_server(const std::vector<std::string> &wrapper = {},
                                            int cpu = -1);
// "env SIGWIRE_IDLE=idle", to put before the server.
std::vector<std::string> idle_mode(const std::string &idle);

// Runs the forger against target with args and waits for it; true when it
// sent everything it was asked to.
bool forge(pid_t target, const std::vector<std::string> &args);
// The forger's argv against target with args, to run beside a test.
std::vector<std::string> forger_argv(pid_t target, const std::vector<std::string> &args);

// The processor time a process has had, user and system, from /proc.
milliseconds cpu_time(pid_t pid);

// The lines a server prints until it has been quiet for quiet_for.
std::vector<std::string> lines_until_quiet(child_process &server, milliseconds quiet_for);

// Whether text is exactly one line that starts with prefix.
bool is_one_line(const std::string &text, const std::string &prefix);

// A user other than root that the tests run processes as, made on first use
// with useradd. Nothing when this process is not root or useradd failed.
struct s_test_user {
    uid_t uid;
    gid_t gid;
};
using t_test_user = s_test_user;
std::optional<t_test_user> test_user();
// setpriv's argv that runs the next word as user.
std::vector<std::string> as_user(const t_test_user &user);

// Whether this process may make PID namespaces with unshare (root, and a
// kernel that allows it); the reason when not, empty when it may.
std::string why_no_pid_namespaces();
// Runs script with sh as pid 1 of a new PID namespace with its own /proc,
// with args as $1, $2 and so on and this build's programs' paths as
// $server, $client and $forger; ended with the test, whatever happens.
std::unique_ptr<child_process> in_pid_namespace(const std::string &script,
                                                const std::vector<std::string> &args);

#endif
