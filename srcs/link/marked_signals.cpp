// Marked signals and the pidfds they travel through, for both ends of the
// acknowledged link. A pidfd names one process for as long as it is held, so
// a signal sent through it never reaches a process that took over a dead
// one's pid.

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ack_link.h"
#include "diagnostics.h"

int open_pidfd(pid_t pid) noexcept
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
}

void close_pidfd(int &fd, const char *program) noexcept
{
    if (fd < 0)
        return;
    static bool said = false;
    if (close(fd) != 0 && !said) {
        said = true;
        put_diagnostic({program, ": cannot close a pidfd: ", std::strerror(errno),
                        "; it is released all the same (said once)"});
    }
    fd = -1;
}

int send_marked(int pidfd, int sig, const t_mark &mark) noexcept
{
    // Read once: neither program forks, and each bit is a round trip whose
    // every system call counts.
    static pid_t const self = getpid();
    static uid_t const user = getuid();
    siginfo_t info{};
    info.si_signo = sig;
    info.si_code = SI_QUEUE;
    info.si_pid = self;
    info.si_uid = user;
    info.si_value.sival_int = encode_mark(mark);
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, &info, 0U));
}

int poll_pidfds(pollfd *fds, std::size_t count) noexcept
{
    int ready = 0;
    do
        ready = poll(fds, static_cast<nfds_t>(count), 0);
    while (ready < 0 && errno == EINTR);
    return ready;
}

int take_link_signal(const sigset_t &set, std::chrono::steady_clock::time_point until,
                     siginfo_t &info) noexcept
{
    timespec const left = time_until(until);
    int const sig = sigtimedwait(&set, &info, &left);
    if (sig < 0 && errno == EAGAIN)
        return 0;
    return sig;
}
