#include "kill_probe.h"

#include <cerrno>

extern "C" int __real_kill(pid_t pid, int sig);

namespace {

bool capturing = false;
long fail_at = 0;
int fail_error = 0;
std::vector<kill_probe::kill_call> recorded;

} // namespace

extern "C" int __wrap_kill(pid_t pid, int sig)
{
    if (!capturing)
        return __real_kill(pid, sig);
    recorded.push_back({pid, sig, std::chrono::steady_clock::now()});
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
    capturing = true;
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
