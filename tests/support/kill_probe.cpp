#include "kill_probe.h"

#include <cerrno>

extern "C" int __real_kill(pid_t pid, int sig);

namespace {

bool capturing = false;
long fail_at = 0;
int fail_error = 0;
std::vector<kill_probe::kill_call> recorded;

// The hook asked for, and the one this capture runs.
struct s_hook {
    long at;
    void (*run)();
};
using t_hook = s_hook;

t_hook asked = {0, nullptr};
t_hook armed = {0, nullptr};

} // namespace

extern "C" int __wrap_kill(pid_t pid, int sig)
{
    if (!capturing)
        return __real_kill(pid, sig);
    recorded.push_back({pid, sig, std::chrono::steady_clock::now()});
    if (armed.run != nullptr && static_cast<long>(recorded.size()) == armed.at)
        armed.run();
    if (static_cast<long>(recorded.size()) == fail_at) {
        errno = fail_error;
        return -1;
    }
    return 0;
}

namespace kill_probe {

void start(long fail_at_call, int error)
{
    recorded.clear();
    fail_at = fail_at_call;
    fail_error = error;
    armed = asked;
    asked = {0, nullptr};
    capturing = true;
}

void after_call(long at, void (*hook)())
{
    asked = {at, hook};
}

void stop()
{
    capturing = false;
}

const std::vector<kill_call> &calls()
{
    return recorded;
}

} // namespace kill_probe
