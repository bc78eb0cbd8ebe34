/*
 * Runs a program with its standard output and error on pipes, and lets a test read them, wait for
 * the exit, or pause, resume and kill the program. Reads and the wait for an exit have deadlines,
 * so a silent child cannot hang them. The pid is kept until wait_exit or stop has reaped the
 * child, then becomes -1. The last part shares the processors out between a receiver and the rest.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): kill is POSIX
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

using steady = std::chrono::steady_clock;

// Reads one chunk from fd, waiting until the deadline at most; false at the
// end of the stream or when the deadline passed.
bool read_some(int fd, std::string &into, std::size_t most, steady::time_point deadline)
{
    auto const left = std::chrono::duration_cast<milliseconds>(deadline - steady::now());
    if (left.count() < 0)
        return false;
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
        return false;
    char buffer[4096];
    ssize_t const got = read(fd, buffer, std::min(most, sizeof buffer));
    // Zero is the end of the stream, once every write end is closed; a failed read is treated
    // alike.
    if (got <= 0)
        return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::string drain(int fd)
{
    std::string all;
    auto const deadline = steady::now() + milliseconds(2000);
    while (read_some(fd, all, 4096, deadline))
        continue;
    return all;
}

} // namespace

child_process::child_process(const std::vector<std::string> &argv, int cpu)
{
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the executed program. The copies dup2
    // makes do not inherit the flag, so standard output and error stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        std::abort();
    pid_ = fork();
    if (pid_ < 0)
        std::abort();
    if (pid_ == 0) {
        if (cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(static_cast<std::size_t>(cpu), &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv failed. _exit skips the exit handlers and buffered output copied
        // from the parent; wait_exit then returns 127.
        _exit(127);
    }
    // The parent must give up its write ends, or its reads would never see the end of the stream.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

child_process::~child_process()
{
    stop();
    close(out_);
    close(err_);
}

std::string child_process::read_out(std::size_t count, milliseconds timeout)
{
    std::string got;
    auto const deadline = steady::now() + timeout;
    while (got.size() < count && read_some(out_, got, count - got.size(), deadline))
        continue;
    return got;
}

std::string child_process::read_line(milliseconds timeout)
{
    std::string line;
    auto const deadline = steady::now() + timeout;
    // One byte at a time, so nothing after the newline is taken from a later read. At the deadline
    // the line comes back without its newline.
    while ((line.empty() || line.back() != '\n') && read_some(out_, line, 1, deadline))
        continue;
    return line;
}

std::string child_process::rest_of_out()
{
    return drain(out_);
}

std::string child_process::rest_of_err()
{
    return drain(err_);
}

std::optional<int> child_process::wait_exit(milliseconds timeout)
{
    auto const deadline = steady::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        pid_t const done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // A child killed by a signal gives 128 plus its number: SIGKILL, 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (steady::now() >= deadline)
            break;
        usleep(1000);
    }
    stop();
    return std::nullopt;
}

void child_process::pause_until_resumed()
{
    int status = 0;
    kill(pid_, SIGSTOP);
    // Waits until the child has really stopped; kill alone only sends the signal.
    waitpid(pid_, &status, WUNTRACED);
}

void child_process::resume()
{
    kill(pid_, SIGCONT);
}

void child_process::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

namespace {

processor_plan plan_from_affinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &set))
            cpus.push_back(cpu);
    // Of processors 0 to 3 the receiver gets 3 and the others 0 to 2. With fewer than two, -1 and
    // an empty list mean no pinning to the constructor and pin_self.
    if (cpus.size() < 2)
        return {-1, {}};
    int const receiver = cpus.back();
    cpus.pop_back();
    return {receiver, cpus};
}

} // namespace

// Made once, from the processors the process started with: pin_self narrows
// them afterwards.
processor_plan plan_processors()
{
    static processor_plan const plan = plan_from_affinity();
    return plan;
}

void pin_self(const std::vector<int> &cpus)
{
    if (cpus.empty())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(static_cast<std::size_t>(cpu), &set);
    sched_setaffinity(0, sizeof set, &set);
}
