#include "hostile_support.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link_test_support.h"

const char *const forger_path = for_every_user(SIGWIRE_FORGER);

std::unique_ptr<child_process> start_server(const std::vector<std::string> &wrapper, int cpu)
{
    // As from a shell: the standard three descriptors and no others, whatever
    // this process was given (by ctest, say), so that a descriptor limit
    // leaves the server exactly the room a test means.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        return nullptr;
    std::vector<std::string> argv = wrapper;
    argv.emplace_back(server_path);
    auto server = std::make_unique<child_process>(argv, cpu);
    if (server->read_line(line_timeout) != std::to_string(server->pid()) + "\n")
        return nullptr;
    return server;
}

std::vector<std::string> idle_mode(const std::string &idle)
{
    return {"/usr/bin/env", "SIGWIRE_IDLE=" + idle};
}

std::vector<std::string> forger_argv(pid_t target, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{forger_path, std::to_string(target)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool forge(pid_t target, const std::vector<std::string> &args)
{
    child_process forger(forger_argv(target, args));
    return forger.wait_exit(milliseconds(30'000)) == 0;
}

milliseconds cpu_time(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string const stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::size_t const name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return milliseconds(-1);
    // After the name: the state (field 3), then up to utime (14) and stime (15).
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    long long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; number++)
        if (number >= 14)
            ticks += std::stoll(field);
    return milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

std::vector<std::string> lines_until_quiet(child_process &server, milliseconds quiet_for)
{
    std::vector<std::string> lines;
    for (;;) {
        std::string line = server.read_line(quiet_for);
        if (line.empty())
            return lines;
        if (line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
}

bool is_one_line(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0 && text.find('\n') == text.size() - 1;
}

std::optional<t_test_user> test_user()
{
    static char const name[] = "sigwire_peer";
    if (geteuid() != 0)
        return std::nullopt;
    if (getpwnam(name) == nullptr) {
        child_process add({"/usr/sbin/useradd", "--system", "--no-create-home", "--user-group",
                           "--shell", "/usr/sbin/nologin", name});
        static_cast<void>(add.wait_exit(milliseconds(10'000)));
    }
    const passwd *const entry = getpwnam(name);
    if (entry == nullptr)
        return std::nullopt;
    return t_test_user{entry->pw_uid, entry->pw_gid};
}

std::vector<std::string> as_user(const t_test_user &user)
{
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
            "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
}

namespace {

using namespace std::string_literals;

std::vector<std::string> unshare_argv(const std::string &script,
                                      const std::vector<std::string> &args)
{
    // The programs go by name in the environment, where a cross build's
    // tests put no emulator before them (the scripts do, at their start).
    // --kill-child: pid 1, and so the whole namespace, ends with unshare.
    std::vector<std::string> argv{"/usr/bin/env",
                                  "server="s + server_path,
                                  "client="s + client_path,
                                  "forger="s + forger_path,
                                  "/usr/bin/unshare",
                                  "--pid",
                                  "--fork",
                                  "--mount-proc",
                                  "--kill-child",
                                  "/bin/sh",
                                  "-c",
                                  script,
                                  "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string try_pid_namespace()
{
    if (geteuid() != 0)
        return "making a PID namespace needs root";
    child_process trial(unshare_argv("exit 0", {}));
    if (trial.wait_exit(milliseconds(10'000)) != 0)
        return "unshare cannot make a PID namespace here: " + trial.rest_of_err();
    return "";
}

} // namespace

std::size_t count_of(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::string why_no_pid_namespaces()
{
    static std::string const reason = try_pid_namespace();
    return reason;
}

std::unique_ptr<child_process> in_pid_namespace(const std::string &script,
                                                const std::vector<std::string> &args)
{
    return std::make_unique<child_process>(unshare_argv(script, args));
}
