/*
 * Forks a child that puts on the requested dispositions and mask, and holds the constructor until
 * that state can be observed. The child sends one byte through a pipe once show has succeeded,
 * then waits for ever; the parent keeps its pid and a pidfd, through which it is watched and
 * killed. The steps in show depend on their order: mask and dispositions are cleared first, and
 * the second thread starts before or after the block depending on which mask it is to have.
 */
#include "target_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers)
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

bool can_show(const t_target_setup &setup)
{
    const char *emulator = std::getenv("SIGWIRE_TEST_EMULATOR");
    if (emulator == nullptr || *emulator == '\0')
        return true;
    auto const set_by_hand = [&setup](int sig) {
        return std::find(setup.caught.begin(), setup.caught.end(), sig) != setup.caught.end() ||
               std::find(setup.ignored.begin(), setup.ignored.end(), sig) != setup.ignored.end();
    };
    return set_by_hand(SIGUSR1) && set_by_hand(SIGUSR2);
}

namespace {

// The signals a setup may name, put back to their defaults first.
constexpr int reset_signals[] = {SIGUSR1, SIGUSR2, SIGURG, SIGWINCH};

void do_nothing(int /*sig*/)
{
}

// Set by the second thread once it runs its own code: a thread library may
// start a thread with every signal blocked and set its mask only then (the
// sanitizers' does).
std::atomic<bool> thread_running{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void *wait_for_ever(void * /*unused*/)
{
    thread_running = true;
    for (;;)
        pause();
}

bool set_action(int sig, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(sig, &action, nullptr) == 0;
}

bool start_thread()
{
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, wait_for_ever, nullptr) != 0)
        return false;
    while (!thread_running)
        sched_yield();
    return true;
}

// The child's part: false when a call failed.
bool show(const t_target_setup &setup)
{
    // A forked child inherits its parent's mask and dispositions, so both are cleared before the
    // setup's own are applied.
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        return false;
    for (int const sig : reset_signals)
        if (!set_action(sig, SIG_DFL))
            return false;
    for (int const sig : setup.caught)
        if (!set_action(sig, do_nothing))
            return false;
    // Applied after caught, so a signal named in both lists ends up ignored.
    for (int const sig : setup.ignored)
        if (!set_action(sig, SIG_IGN))
            return false;
    if (setup.second_thread && setup.block_main_only && !start_thread())
        return false;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int const sig : setup.blocked)
        sigaddset(&blocked, sig);
    if (pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0)
        return false;
    // A new thread inherits its creator's mask, so one started here, after the block, has the same
    // signals blocked.
    return !setup.second_thread || setup.block_main_only || start_thread();
}

[[noreturn]] void run_child(const t_target_setup &setup, int ready)
{
    // _exit skips the exit handlers and buffered output the child inherited from the parent.
    if (!show(setup))
        _exit(1);
    if (setup.exits)
        _exit(0);
    char const byte = 'r';
    if (write(ready, &byte, 1) != 1)
        _exit(1);
    sigset_t awaited;
    sigemptyset(&awaited);
    for (int const sig : setup.blocked)
        sigaddset(&awaited, sig);
    for (;;)
        if (setup.sleeps_in_sigwaitinfo)
            static_cast<void>(sigwaitinfo(&awaited, nullptr));
        else
            pause();
}

// Whether pid's main thread sleeps in sigwaitinfo, as its wchan says.
bool asleep_in_sigwaitinfo(pid_t pid)
{
    std::string const path = "/proc/" + std::to_string(pid) + "/wchan";
    std::ifstream wchan(path);
    std::string where;
    std::getline(wchan, where);
    return where == "do_sigtimedwait";
}

} // namespace

target_process::target_process(const t_target_setup &setup)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        close(ready[0]);
        run_child(setup, ready[1]);
    }
    // With the parent's write end closed, a child that exits early leaves the read at end of file:
    // got is 0 and the constructor throws instead of waiting for ever.
    close(ready[1]);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0U));
    if (pidfd_ < 0)
        throw std::runtime_error("pidfd_open failed");
    // A pidfd polls readable once its process has exited, and polling does not reap it, so the
    // zombie stays.
    if (setup.exits) {
        pollfd exited = {pidfd_, POLLIN, 0};
        static_cast<void>(poll(&exited, 1, 5000));
    } else {
        char byte = 0;
        ssize_t got = -1;
        do
            got = read(ready[0], &byte, 1);
        while (got < 0 && errno == EINTR);
        if (got != 1)
            throw std::runtime_error("the target did not start");
        // The child writes its byte before it enters sigwaitinfo, so the byte alone does not prove
        // that it sleeps there.
        while (setup.sleeps_in_sigwaitinfo && !asleep_in_sigwaitinfo(pid_))
            sched_yield();
    }
    close(ready[0]);
}

target_process::~target_process()
{
    if (!reaped_) {
        static_cast<void>(syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0U));
        reap();
    }
    close(pidfd_);
}

bool target_process::alive() const
{
    // The zero timeout makes this a snapshot: poll gives 0 while the child runs and 1 once it is a
    // zombie.
    pollfd exited = {pidfd_, POLLIN, 0};
    return !reaped_ && poll(&exited, 1, 0) == 0;
}

// Blocks until the child has exited. The destructor therefore sends SIGKILL first.
void target_process::reap()
{
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR)
        continue;
    reaped_ = true;
}
