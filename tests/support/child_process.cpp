/*
 * Runs a program with its output and error on pipes and reads them against deadlines, so a silent
 * child cannot hang a test. The constructor spawns the child and keeps the reading ends; wait_exit
 * or stop reaps it, after which pid_ is -1 while the pipes can still be drained. Starting, waiting
 * and killing go through the shared child records, which also serve the interrupt handler. The
 * rest plans which processors the tests and their receiver use.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): kill is POSIX
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "child_processes.h"

namespace {

using steady = std::chrono::steady_clock;

// Reads one chunk from fd, waiting until the deadline at most; false at the
// end of the stream or when the deadline passed.
bool read_some(int fd, std::string &into, std::size_t most, steady::time_point deadline)
{
    // The cast drops fractions of a millisecond, so 0 still allows one look at data that has
    // already come.
    auto const left = std::chrono::duration_cast<milliseconds>(deadline - steady::now());
    if (left.count() < 0)
        return false;
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
        return false;
    char buffer[4096];
    // Reading no more than most leaves later bytes in the pipe for the next call.
    ssize_t const got = read(fd, buffer, std::min(most, sizeof buffer));
    if (got <= 0)
        return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::string drain(int fd)
{
    std::string all;
    // One deadline covers the whole drain, so another process that holds the pipe open cannot
    // delay it without limit.
    auto const deadline = steady::now() + milliseconds(2000);
    while (read_some(fd, all, 4096, deadline))
        continue;
    return all;
}

} // namespace

// The temporary input lives until the other constructor returns; by then the fork has given the
// child its own copy.
child_process::child_process(const std::vector<std::string> &argv, int cpu)
    : child_process(argv, child_input(input_kind::dev_null), cpu)
{
}

child_process::child_process(const std::vector<std::string> &argv, const child_input &input,
                             int cpu)
{
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        std::abort();
    cpu_list const cpus = cpu >= 0 ? cpu_list{cpu} : cpu_list{};
    int const in = input.child_fd();
    pid_ = spawn_program(cpus, argv, out[1], err[1], in >= 0 ? in : no_stdin);
    if (pid_ < 0)
        std::abort();
    // While this process held a writing end, the reads would never see the end of the stream, even
    // after the child's exit.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

child_process::~child_process()
{
    stop();
    if (out_ >= 0)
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

// Takes one byte at a time so that nothing after the newline is consumed: a recorder's digits stay
// for read_out.
std::string child_process::read_line(milliseconds timeout)
{
    std::string line;
    auto const deadline = steady::now() + timeout;
    while ((line.empty() || line.back() != '\n') && read_some(out_, line, 1, deadline))
        continue;
    return line;
}

void child_process::close_out()
{
    close(out_);
    out_ = -1;
}

std::string child_process::rest_of_out()
{
    return drain(out_);
}

std::string child_process::rest_of_err()
{
    return drain(err_);
}

// Nothing reads the pipes during the wait, so a child that writes more than they hold blocks until
// the timeout ends it. Death by SIGKILL, signal 9, gives 137. A second call returns nothing, since
// the child is already reaped.
std::optional<int> child_process::wait_exit(milliseconds timeout)
{
    if (pid_ < 0)
        return std::nullopt;
    int const status = wait_child(pid_, timeout);
    if (status < 0) {
        stop();
        return std::nullopt;
    }
    // The kernel may reuse a reaped pid, so it is forgotten here and a later stop() does nothing.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void child_process::pause_until_resumed()
{
    int status = 0;
    // WUNTRACED makes waitpid report a stopped child; without it the call would wait for the exit.
    if (kill(pid_, SIGSTOP) != 0 || waitpid(pid_, &status, WUNTRACED) != pid_)
        std::abort();
}

void child_process::resume()
{
    if (kill(pid_, SIGCONT) != 0)
        std::abort();
}

void child_process::stop()
{
    if (pid_ > 0) {
        end_child(pid_);
        pid_ = -1;
    }
}

namespace {

// Whether process pid runs program name: its comm natively; under an
// emulator, whose name every process here has, a word of its command line
// that names the program (its parent's, before the exec, names the test).
bool runs(pid_t pid, const std::string &name)
{
    std::string const proc = "/proc/" + std::to_string(pid);
    // Linux cuts comm to 15 characters, so a longer name would not match here.
    if (!emulated()) {
        std::ifstream comm(proc + "/comm");
        std::string running;
        return std::getline(comm, running) && running == name;
    }
    std::ifstream cmdline(proc + "/cmdline");
    // The slash guards against a mere common ending: for "recorder", the word "/b/recorder"
    // matches from position 2, while "timed_recorder" does not.
    for (std::string word; std::getline(cmdline, word, '\0');)
        if (word == name ||
            (word.size() > name.size() &&
             word.compare(word.size() - name.size() - 1, std::string::npos, "/" + name) == 0))
            return true;
    return false;
}

} // namespace

bool wait_until_running(const child_process &child, const std::string &name)
{
    for (int look = 0; look < 1000; look++) {
        if (runs(child.pid(), name))
            return true;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

namespace {

processor_plan plan_from_affinity()
{
    cpu_list cpus = allowed_cpus();
    if (cpus.size() < 2)
        return {-1, {}};
    // The list ascends, so processors 0 to 3 give receiver 3 and others 0, 1 and 2.
    int const receiver = cpus.back();
    cpus.pop_back();
    return {receiver, cpus};
}

} // namespace

// Made once, from the processors the process started with: pin_self narrows
// them afterwards.
processor_plan plan_processors()
{
    // Worked out again after a pin to 0, 1 and 2, the plan would name 2 as receiver and shrink
    // with each test.
    static processor_plan const plan = plan_from_affinity();
    return plan;
}

void pin_self(const std::vector<int> &cpus)
{
    // An empty list means no pinning; the kernel refuses an empty set.
    if (!cpus.empty() && !pin_to(cpus))
        std::abort();
}
